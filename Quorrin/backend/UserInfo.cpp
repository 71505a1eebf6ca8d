#include "Quorrin/backend/UserInfo.h"

UserInfo& UserInfo::shared() {
    static UserInfo instance;
    return instance;
}
