// What a codec's interface is written in: the plane's shape and the byte buffer a payload is
// returned in.
#pragma once

#include "common/byte_buffer.h"
#include "common/plane_shape.h"
