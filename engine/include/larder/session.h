// A session (TLarderSessionManager): the passwords it knows, its lock
// settings and the databases it has open. OpenDatabase(directory) shares one
// TLarderDatabaseManager per directory and counts its uses; every
// OpenDatabase is matched by a CloseDatabase. Raises ELarderEngineError when a
// directory cannot be opened (errFileNotFound, errAccessDenied) or the
// session has too many open. TLarderDirectorySession is a program's own
// session on one directory: engine, session, password and database opened
// together, and closed together when it ends.
#pragma once

#include "engine/managers/directory_session.h"
#include "engine/managers/password.h"
#include "engine/managers/session_manager.h"
