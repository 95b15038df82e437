/*
 * Answers the page's path requests with GLib: path_facility builds a "path" Facility whose
 * operations, keyed by name, each read their arguments from the Invocation and settle its
 * responder, rejecting with a message when an argument is missing or of the wrong type.
 * well_known_directory maps directory names to locations, path_list checks the "paths" array that
 * resolve and join take, and normalize gives resolve, join and normalize one lexical spelling of
 * the result.
 */
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

namespace platform::gtk {

// Gives nothing for an unknown name, or for a special user directory that GLib does not report;
// the app_ names put info.identifier under the user's data, cache or config directory.
static std::optional<std::string> well_known_directory(std::string_view name, AppInfo const& info)
{
    auto special = [](GUserDirectory which) -> std::optional<std::string> {
        auto const* dir = g_get_user_special_dir(which);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    };
    auto joined = [](char const* base, std::string const& leaf) {
        g_autofree char* path = g_build_filename(base, leaf.c_str(), nullptr);
        return std::string(path);
    };
    if (name == "home")
        return std::string(g_get_home_dir());
    if (name == "temp")
        return std::string(g_get_tmp_dir());
    if (name == "data")
        return std::string(g_get_user_data_dir());
    if (name == "cache")
        return std::string(g_get_user_cache_dir());
    if (name == "config")
        return std::string(g_get_user_config_dir());
    if (name == "app_data")
        return joined(g_get_user_data_dir(), info.identifier);
    if (name == "app_cache")
        return joined(g_get_user_cache_dir(), info.identifier);
    if (name == "app_config")
        return joined(g_get_user_config_dir(), info.identifier);
    if (name == "download")
        return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "desktop")
        return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "document")
        return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "picture")
        return special(G_USER_DIRECTORY_PICTURES);
    if (name == "audio")
        return special(G_USER_DIRECTORY_MUSIC);
    if (name == "video")
        return special(G_USER_DIRECTORY_VIDEOS);
    return std::nullopt;
}

// Rejects the call itself before giving nothing, so a caller only has to return; an empty array
// gives an empty list.
static std::optional<std::vector<std::string>> path_list(Invocation& call)
{
    auto it = call.args.find("paths");
    if (it == call.args.end() || !it->is_array()) {
        call.responder.reject(argument_error_text(call.name, "paths", "expected an array of strings"));
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (auto const& item : *it) {
        if (!item.is_string()) {
            call.responder.reject(argument_error_text(call.name, "paths", "expected an array of strings"));
            return std::nullopt;
        }
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

// Lexical normalisation: "." and empty components dropped, ".." removes the previous component.
static std::string normalize(std::string const& path)
{
    bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs while start <= size, so a trailing slash ends with an empty part, which is
    // dropped: "/a/./b/../c/" gives parts a, c and "/a/c".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        // A ".." at the root of an absolute path is dropped ("/.." gives "/"), while leading ".."
        // parts of a relative one stay ("../x/../.." gives "../..").
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        result += (i ? "/" : "") + parts[i];
    // An empty relative result, as from "" or "a/..", reads ".".
    return result.empty() ? "." : result;
}

Facility path_facility()
{
    Facility facility { "path", {}, {}, {} };
    // Registers an operation that takes one "path" string and resolves with what answer makes of
    // it; facility is captured by reference and is only used while path_facility runs.
    auto with_path = [&](char const* name, std::function<Json(std::string const&)> answer) {
        facility.operations[name] = [answer = std::move(answer)](App&, Invocation& call) {
            auto path = string_argument(call, "path");
            if (path.is_error())
                return call.responder.reject(path.error().message);
            call.responder.resolve(answer(path.value()));
        };
    };
    facility.operations["resolve_directory"] = [](App& app, Invocation& call) {
        auto directory = string_argument(call, "directory");
        if (directory.is_error())
            return call.responder.reject(directory.error().message);
        auto path = well_known_directory(directory.value(), app.info());
        if (!path)
            return call.responder.reject("unknown directory " + directory.value());
        call.responder.resolve(*path);
    };
    facility.operations["resolve"] = [](App&, Invocation& call) {
        auto paths = path_list(call);
        if (!paths)
            return;
        // Starts from the current directory; an absolute path replaces the result and a relative
        // one is appended, so with cwd "/home/u" the list ["a", "/etc", "x/.."] gives "/etc".
        g_autofree char* cwd = g_get_current_dir();
        std::string result = cwd;
        for (auto const& path : *paths)
            result = !path.empty() && path[0] == '/' ? path : result + "/" + path;
        call.responder.resolve(normalize(result));
    };
    facility.operations["join"] = [](App&, Invocation& call) {
        auto paths = path_list(call);
        if (!paths)
            return;
        std::string result;
        // No separator goes before the first part or around an empty one: ["a", "", "b"] gives
        // "a/b", and an empty list normalises to ".".
        for (auto const& path : *paths)
            result += (result.empty() || path.empty() ? "" : "/") + path;
        call.responder.resolve(normalize(result));
    };
    with_path("normalize", [](std::string const& path) { return Json(normalize(path)); });
    with_path("dirname", [](std::string const& path) {
        g_autofree char* dir = g_path_get_dirname(path.c_str());
        return Json(dir);
    });
    with_path("basename", [](std::string const& path) {
        g_autofree char* base = g_path_get_basename(path.c_str());
        return Json(base);
    });
    with_path("extname", [](std::string const& path) {
        g_autofree char* base = g_path_get_basename(path.c_str());
        std::string name = base;
        // Only the last dot counts and the dot is not returned: "a.tar.gz" gives "gz"; a name
        // without a dot or with only a leading one, as ".bashrc", gives "".
        auto dot = name.rfind('.');
        return dot == std::string::npos || dot == 0 ? Json("") : Json(name.substr(dot + 1));
    });
    with_path("is_absolute", [](std::string const& path) { return Json(g_path_is_absolute(path.c_str()) != FALSE); });
    return facility;
}

}
