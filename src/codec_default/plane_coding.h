// Whole-plane runs of the default codec that also tell how many context pages the plane created
// (page 0 included), so that a test can check which contexts occur. DefaultCodec::compress and
// decompress are these without the count.
#pragma once

#include <cstdint>

#include "common/codec_job.h"

namespace drel {

uint32_t encodePlane(CodecJob& job, ByteBuffer& payload, uint32_t& pagesCreated);

void decodePlane(const CodecJob& job, uint32_t& pagesCreated);

}  // namespace drel
