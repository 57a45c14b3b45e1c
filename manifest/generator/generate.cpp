// Expands the access profile through the permission catalog and writes the
// C++ that builds both from constants. Any fault in the data stops the build
// here, with the file and the name at fault, rather than at start-up.
#include <fstream>
#include <iostream>

#include "access_profile.h"
#include "catalog_source.h"
#include "emit.h"
#include "expand.h"

namespace {

int report(const std::string& message) {
  std::cerr << "velmora_manifest_generator: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::manifest;
  if (argc != 3) {
    std::cerr << "usage: velmora_manifest_generator OUTPUT.cpp MANIFEST_DIR\n";
    return 2;
  }
  const std::filesystem::path manifest_dir = argv[2];
  auto catalog = load_catalog(manifest_dir / "capabilities");
  if (!catalog) return report(catalog.error().message);
  auto profile = load_profile(manifest_dir / "profile.json");
  if (!profile) return report(profile.error().message);
  auto table = expand_profile(*catalog, *profile);
  if (!table) return report(manifest_dir.string() + "/profile.json: " + table.error().message);

  std::string source;
  try {
    source = emit_permissions_source(*catalog, *profile, *table);
  } catch (const std::exception& e) {
    return report(e.what());
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << source;
  out.close();
  if (!out) return report(std::string(argv[1]) + ": cannot be written");
  return 0;
}
