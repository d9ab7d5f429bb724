// Text codec: 16-bit pixel contexts with two adaptive counts, coded with a range coder.
#pragma once

#include "common/codec_job.h"

namespace drel {

struct TextCodec {
  // Codes the plane job.input[0, job.inputLength) and replaces `payload` with the payload;
  // sets job.outputLength to its size and returns it.
  static uint32_t compress(CodecJob& job, ByteBuffer& payload);
  // Decodes job.input[0, job.inputLength) into exactly job.outputLength bytes at job.output.
  // Never fails: a damaged payload gives some plane of the right size.
  static void decompress(const CodecJob& job);
};

}  // namespace drel
