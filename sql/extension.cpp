// The entry point of the loadable extension: ".load liblarder_sqlite".
#include "sql/sql_module.h"

SQLITE_EXTENSION_INIT1

namespace {

int Init(sqlite3* Db, char** Error, const sqlite3_api_routines* Api) {
    SQLITE_EXTENSION_INIT2(Api);
    const int Rc = larder::sql::RegisterLarderModule(Db);
    if (Rc != SQLITE_OK && Error != nullptr)
        *Error = sqlite3_mprintf("the larder module cannot be registered");
    return Rc;
}

} // namespace

extern "C" {
// SQLite derives the name from the file name: letters only, without "lib".
__attribute__((visibility("default"))) int sqlite3_lardersqlite_init(sqlite3* Db, char** Error,
                                                                     const sqlite3_api_routines* Api) {
    return Init(Db, Error, Api);
}
}
