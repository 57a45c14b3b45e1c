// Placeholder: emits an empty catalog and table until the capability data lands.
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: generate OUTPUT.cpp MANIFEST_DIR\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "#include \"permissions.h\"\n"
         "namespace velmora::manifest {\n"
         "PermissionCatalog build_permission_catalog() { return {}; }\n"
         "Result<PermissionTable> build_permission_table(std::string_view) {\n"
         "  PermissionTable t; t.global_scopes.emplace(\"fs\", ScopeLists{}); return t; }\n"
         "}\n";
  return out ? 0 : 1;
}
