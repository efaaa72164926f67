// Stand-ins for model operations whose owners are not built yet.
#include "launcher_model.h"

// The password block lives in a game's save file, which nothing reads yet.
extern "C" void launcher_model_password_reload(LauncherModel *model) {
    if (model) model->password_text[0] = '\0';
}
