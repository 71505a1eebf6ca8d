#include "Quorrin/backend/ServerInfo.h"

ServerInfo& ServerInfo::shared() {
    static ServerInfo instance;
    return instance;
}
