#pragma once

#include "platform/values/handle.h"

#include <glib-object.h>

namespace platform::gtk {

template <typename T> using GObjectPtr = Handle<T, g_object_unref>;

// Takes a new reference to an object owned elsewhere.
template <typename T> GObjectPtr<T> adopt_ref(T* object)
{
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}
