// A stand-in for a built executable: it carries one bundle-kind marker, compiled the way the shell compiles its
// own, and prints the marker's three-letter code as it finds it in its own memory at run time.

#include <cstdio>

[[gnu::used]] static char const BUNDLE_KIND_MARKER[] = "LUMBRA-BUNDLE-KIND-MARKER:UNK";

int main()
{
    // Read through a volatile pointer so that the code comes from the file's bytes, never from a value the
    // compiler folded in from the initializer.
    char const volatile* marker = BUNDLE_KIND_MARKER;
    constexpr int CODE_AT = sizeof BUNDLE_KIND_MARKER - 4;
    std::printf("%c%c%c\n", marker[CODE_AT], marker[CODE_AT + 1], marker[CODE_AT + 2]);
    return 0;
}
