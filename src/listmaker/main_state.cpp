#include "listmaker/main_state.h"

namespace dirtally {

void setLongNames(ListOptions& options, bool on) {
    options.longNames = on;
    if (on) {
        options.multiLine = false;
    }
}

void setMultiLine(ListOptions& options, bool on) {
    options.multiLine = on;
    if (on) {
        options.longNames = false;
    }
}

}  // namespace dirtally
