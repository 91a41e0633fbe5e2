// data.yaml on any contents: loading gives data (empty for a file that is no mapping), and
// saving it writes a file that loads back with the same entries and the file's own API key.

#include <fstream>
#include <iostream>

#include "fuzz_target.h"
#include "stores/general_data.h"

using ostrelle::GeneralData;

namespace {

void writeFile(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out.flush()) std::abort();
}

// A file that cannot be used is reported on standard error: quiet here, it is expected.
class QuietErrors {
 public:
  QuietErrors() : old_(std::cerr.rdbuf(nullptr)) {}
  ~QuietErrors() {
    std::cerr.clear();
    std::cerr.rdbuf(old_);
  }

 private:
  std::streambuf* old_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = ostrelle::fuzz::scratchDir() / "data.yaml";
  std::filesystem::remove(file.string() + ".bak");
  writeFile(file, ostrelle::fuzz::bytes(data, size));

  QuietErrors quiet;
  GeneralData loaded = GeneralData::load(file);
  const auto model = loaded.get("model");
  const auto api_key = loaded.fileApiKey();
  loaded.set("ghost", "fuzz");
  loaded.save(file, /*key_in_credential_store=*/false);

  const GeneralData reloaded = GeneralData::load(file);
  FUZZ_CHECK(reloaded.get("ghost") == "fuzz");
  FUZZ_CHECK(reloaded.get("model") == model);
  FUZZ_CHECK(reloaded.fileApiKey() == api_key);
  return 0;
}
