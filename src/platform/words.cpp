/*
 * Keeps two constant sets of firewall help texts and picks one by exact face name; both last as
 * long as the program, so the returned reference stays valid.
 */
#include "platform/words.h"

namespace platform {
namespace {

constexpr Words kMacos{
    "Скорее всего macOS Firewall блокирует входящие.",
    "Чаще всего причина — macOS Firewall на машине-источнике блокирует входящие соединения для Varnoth.",
    "  3. Если сверху появилась жёлтая плашка «Other machines can't reach this one» — нажмите Open Firewall Settings",
    "  4. В System Settings разрешите Varnoth принимать входящие соединения",
};

// Values fill the fields by position; the third is two adjacent literals that join into one text,
// so no comma may separate them.
constexpr Words kLinux{
    "Скорее всего брандмауэр этого компьютера блокирует входящие.",
    "Чаще всего причина — брандмауэр на машине-источнике блокирует входящие соединения для Varnoth.",
    "  3. Если сверху появилась жёлтая плашка «Other machines can't reach this one» — входящие соединения до "
    "Varnoth не доходят",
    "  4. Разрешите в брандмауэре машины-источника входящие TCP-соединения на порт 17847",
};

}  // namespace

const Words& words_for(std::string_view face_name) { return face_name == "linux" ? kLinux : kMacos; }

}  // namespace platform
