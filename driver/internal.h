// Shared by the files of driver/ only.
#pragma once

#include <cstddef>
#include <cstdio>

#include "base/say.h"
#include "base/settings.h"
#include "base/translate.h"

// NAME_BUF is the size of the buffers that hold a file name.
constexpr size_t NAME_BUF = 256;
