// Asks GIO's default proxy resolver which proxies to use for each URL given, the way every
// GIO application asks it. Prints the resolver's type name on the first line, then one line
// per URL: its proxies separated by blanks, or "error: " and the message.
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    std::printf("%s\n", G_OBJECT_TYPE_NAME(resolver));
    for (int i = 1; i < argc; ++i) {
        GError* error = nullptr;
        gchar** proxies = g_proxy_resolver_lookup(resolver, argv[i], nullptr, &error);
        if (proxies == nullptr) {
            std::printf("error: %s\n", error->message);
            g_error_free(error);
            continue;
        }
        gchar* joined = g_strjoinv(" ", proxies);
        std::printf("%s\n", joined);
        g_free(joined);
        g_strfreev(proxies);
    }
    return 0;
}
