// Stands in for KDE's kded on a test's own session bus: owns the bus names given, serves
// the PAC client's reset at /modules/proxyscout, and prints "ready" once it owns them all,
// then "reset " and the name each reset was sent to.
#include <gio/gio.h>

#include <cstdio>

namespace {

const char kIntrospection[] =
    "<node><interface name='org.kde.KPAC.ProxyScout'><method name='reset'/></interface></node>";

int owned = 0;
int wanted = 0;

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
    const gchar* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
    std::printf("%s %s\n", method, destination ? destination : "");
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void onAcquired(GDBusConnection*, const gchar*, gpointer) {
    if (++owned == wanted) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

void onLost(GDBusConnection*, const gchar* name, gpointer loop) {
    std::printf("lost %s\n", name);
    std::fflush(stdout);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/modules/proxyscout", info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    wanted = argc - 1;
    for (int i = 1; i < argc; ++i)
        g_bus_own_name_on_connection(bus, argv[i], G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onAcquired, onLost, loop,
                                     nullptr);
    g_main_loop_run(loop);
    return 0;
}
