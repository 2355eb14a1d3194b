// The small platform services a program may share with the engine: file and
// directory queries, and reading a secret from the terminal without echo.
#pragma once

#include "engine/os/file_system.h"
#include "engine/os/terminal.h"
