// A tiny user of the installed library: compresses a small PBM made here, restores it, and
// checks one refusal. Prints "consumer: ok" and exits 0 when all is well.
#include <drel/drel.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  const std::string header = "P4\n32 4\n";
  std::vector<uint8_t> image(header.begin(), header.end());
  for (int k = 0; k < 16; ++k) image.push_back(static_cast<uint8_t>(k * 37));

  const drel::Result packed = drel::compress(image, {false, drel::Codec::Text});
  if (packed.status != drel::Status::Ok || packed.summary.width != 32) return 1;
  const drel::Result restored = drel::decompress(packed.data);
  if (restored.status != drel::Status::Ok || restored.data != image) return 2;
  std::vector<uint8_t> foreign = packed.data;
  foreign[0] = 'X';
  if (drel::decompress(foreign).status != drel::Status::NotDrel) return 3;
  std::printf("consumer: ok, %zu bytes -> %zu, drel %s\n", image.size(), packed.data.size(),
              std::string(drel::version()).c_str());
  return 0;
}
