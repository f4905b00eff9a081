#include "extract/extract.h"

template <typename Name>
Name MakeOutputName(const Name& input_name, const char* extension) {
  // The search for the extension's dot stops at the directory separators
  // and the drive colon, so a dot in a directory's name is never taken for
  // one. Both slashes count: Windows accepts either.
  using Char = typename Name::value_type;
  const Char specials[] = {'.', ':', '\\', '/', '\0'};
  Name name = input_name;
  const size_t last_special = name.find_last_of(specials);
  if (last_special != Name::npos && name[last_special] == '.') name.erase(last_special);
  // The extension is ASCII, the same characters in either form.
  for (const char* c = extension; *c != '\0'; ++c) name += static_cast<Char>(*c);
  if (name.size() > MaxNameLength) name.resize(MaxNameLength);
  return name;
}

template std::string MakeOutputName(const std::string& input_name, const char* extension);
template std::wstring MakeOutputName(const std::wstring& input_name, const char* extension);

template <typename Name>
Name WithoutDownloadSuffix(const Name& input_name) {
  const size_t size = input_name.size();
  const auto lower = [](auto unit) { return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit; };
  if (size >= 3 && input_name[size - 3] == '.' && lower(input_name[size - 2]) == 'u' &&
      lower(input_name[size - 1]) == 'z') {
    return input_name.substr(0, size - 3);
  }
  return input_name;
}

template std::string WithoutDownloadSuffix(const std::string& input_name);
template std::wstring WithoutDownloadSuffix(const std::wstring& input_name);
