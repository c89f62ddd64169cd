/*
 * Checks the built library from the outside, once as a file and once as a loaded object. One test
 * finds a section by walking the ELF64 headers, splits it at its NUL bytes and compares the type
 * names and their order. The other asks the dynamic loader for a set of mangled symbols. Both find
 * the library through the KEL_LIBRARY macro.
 */
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The bytes of one named section of an ELF64 file, read from the file itself.
std::string sectionOf(const std::string& path, const char* wanted) {
  std::ifstream f(path, std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that cannot be opened gives an empty image and also ends here. Every failure returns an
  // empty string, which the test asserts against.
  if (img.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr eh;
  // Copied out because the bytes of a string need not be aligned for these structs.
  std::memcpy(&eh, img.data(), sizeof eh);
  // Reads section header i, and fails if the header or the section's bytes would pass the end of
  // the file.
  auto header = [&](std::size_t i, Elf64_Shdr& sh) {
    std::size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    if (at + sizeof sh > img.size()) return false;
    std::memcpy(&sh, img.data() + at, sizeof sh);
    return sh.sh_offset + sh.sh_size <= img.size();
  };
  // Needed first, because a section header holds its name only as an offset into this table.
  Elf64_Shdr names;
  if (!header(eh.e_shstrndx, names)) return {};
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    // One bad header is skipped without ending the search. A section such as .bss takes no room in
    // the file, so its range may legitimately pass the end.
    if (!header(i, sh) || sh.sh_name >= names.sh_size) continue;
    if (std::strcmp(img.data() + names.sh_offset + sh.sh_name, wanted) == 0) return img.substr(sh.sh_offset, sh.sh_size);
  }
  return {};
}

TEST(TypeManifest, TheBuiltLibraryListsItsTwelveTypesInOrder) {
  std::string section = sectionOf(KEL_LIBRARY, ".vex.type");
  ASSERT_FALSE(section.empty());
  std::vector<std::string> names;
  for (std::size_t at = 0; at < section.size();) {
    std::size_t end = section.find('\0', at);
    ASSERT_NE(end, std::string::npos) << "every name is NUL-terminated";
    // Empty names are skipped: A, NUL, NUL, B, NUL yields A and B.
    if (end > at) names.push_back(section.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Kel::KelAgentSm", "Kel::Agent", "Kel::KelSm::KelState",
                                             "Kel::KelSm::KelCmdState", "Kel::KelSm::PendingCallsCompoundIndex",
                                             "Kel::KelSm::RequestIndex", "Kel::KelSm::ResponseCallback",
                                             "Kel::RequestState", "Kel::DefferedCall", "Kel::RequestDirSm",
                                             "Kel::SsoSm", "Kel::KelSm"}));
  // The loop above ignores padding, so extra zeros at the end need their own check.
  EXPECT_NE(section[section.size() - 2], '\0') << "no zero byte after the last name's terminator";
}

// What the outside finds in the library: the driver's vocabulary under the
// driver's own name.
TEST(TypeManifest, TheLibraryExportsTheDriversTypesUnderTheDriversName) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this never loads
  // a second copy.
  void* library = dlopen(KEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(library);
  // Mangled names include the parameter types, so changing a signature fails here just as removing
  // the function does.
  for (const char* symbol : {"_ZN3Kel5KelSm16KelStateInstanceEj", "_ZN3Kel5KelSm16KelStateInstanceEN3Vex7String8E",
                             "_ZN3Kel5KelSm19KelCmdStateInstanceEj", "_ZN3Kel5KelSm24ResponseCallbackInstanceEj",
                             "_ZN3Kel5KelSm28Vex_DoReset_EnumCaseInstanceEj", "_ZN3Kel20RequestStateInstanceEj",
                             "_ZN3Kel11stringValueENS_5KelSm8KelStateE",
                             "_ZN3Kel19defferedCallFactoryENS_6KelCmdEN3Vex7String8ES2_",
                             "_ZN3Kel19requestDirSmFactoryEN3Vex3PtrIKNS_10RequestDirEEENS1_INS_11ResponseDirEEEPNS_5KelSmE",
                             "_ZN3Kel12ssoSmFactoryEN3Vex3PtrIKN10Redundancy16RedundancyStatusEEEPNS_5KelSmE"})
    EXPECT_TRUE(dlsym(library, symbol)) << symbol;
  dlclose(library);
}

}  // namespace
