// Our WebView2 declarations (webview2_com.h) against the interface table of
// the released SDK (tests/windows/webview2_abi.txt): every interface we
// declare must have the SDK's IID and the SDK's method at every slot we
// declare. The runtime double is built from our header, so it can't see a
// slot that is off by one; the real runtime would call the wrong method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Interface {
  std::string base;
  std::string iid;
  std::vector<std::string> slots;  // own slots only (ours) or all slots (SDK)
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "NAME {IID} slots=N" followed by "  INDEX METHOD" lines.
std::map<std::string, Interface> read_sdk_table(const std::string& text) {
  std::map<std::string, Interface> table;
  std::istringstream in(text);
  std::string line, current;
  const std::regex head(R"(^(\w+) \{([0-9A-Fa-f-]{36})\} slots=(\d+)$)");
  const std::regex slot(R"(^\s+(\d+) (\w+)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, head)) {
      current = m[1];
      table[current].iid = lower(m[2]);
    } else if (std::regex_match(line, m, slot) && !current.empty()) {
      EXPECT_EQ(std::stoul(m[1]), table[current].slots.size()) << current;
      table[current].slots.push_back(m[2]);
    }
  }
  return table;
}

// The interfaces of our header in declaration order, with their own slots.
std::vector<std::pair<std::string, Interface>> read_our_header(const std::string& text) {
  std::vector<std::pair<std::string, Interface>> out;
  const std::regex token(
      R"re(VEDO_WV2_INTERFACE\(\s*(\w+)\s*,\s*(\w+)\s*,\s*"([0-9A-Fa-f-]+)"\s*\)|VEDO_WV2_METHOD\((\w+)\)|VEDO_WV2_UNUSED\((\w+)\)|VEDO_WV2_END)re");
  // Only declarations after the macros' own definitions count.
  const auto start = text.find("namespace vedo::wv2 {\n\nstruct EventRegistrationToken");
  EXPECT_NE(start, std::string::npos);
  const std::string body = text.substr(start == std::string::npos ? 0 : start);
  bool open = false;
  for (std::sregex_iterator it(body.begin(), body.end(), token), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) {
      EXPECT_FALSE(open) << "unclosed interface before " << m[1];
      out.push_back({m[1], Interface{m[2], lower(m[3]), {}}});
      open = true;
    } else if (m[4].matched || m[5].matched) {
      EXPECT_TRUE(open) << "slot outside an interface: " << m.str();
      if (open) out.back().second.slots.push_back(m[4].matched ? m[4].str() : m[5].str());
    } else {
      open = false;
    }
  }
  return out;
}

TEST(WebView2Abi, EveryDeclaredInterfaceMatchesTheSdk) {
  const auto sdk = read_sdk_table(read(VEDO_WEBVIEW2_ABI));
  ASSERT_GT(sdk.size(), 50u);
  const auto ours = read_our_header(read(VEDO_WEBVIEW2_HEADER));
  ASSERT_GT(ours.size(), 20u);

  std::map<std::string, std::vector<std::string>> full;  // every slot, bases included
  for (const auto& [name, iface] : ours) {
    SCOPED_TRACE(name);
    std::vector<std::string> slots;
    if (iface.base == "IUnknown") {
      slots = {"QueryInterface", "AddRef", "Release"};
    } else {
      ASSERT_TRUE(full.contains(iface.base))
          << "base " << iface.base << " declared later or not at all";
      slots = full[iface.base];
    }
    slots.insert(slots.end(), iface.slots.begin(), iface.slots.end());
    full[name] = slots;

    const auto it = sdk.find(name);
    ASSERT_NE(it, sdk.end()) << "not an interface of the SDK";
    EXPECT_EQ(iface.iid, it->second.iid);
    ASSERT_LE(slots.size(), it->second.slots.size()) << "more slots than the SDK's";
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i], it->second.slots[i]) << "slot " << i;
    }
  }
}

// The check itself must notice a slot out of place and a wrong IID.
TEST(WebView2Abi, TheCheckSeesAShiftedSlotAndAWrongIid) {
  const auto sdk = read_sdk_table(
      "ICoreWebView2Deferral {c10e7f7b-b585-46f0-a623-8befbf3e4ee0} slots=4\n"
      "    0 QueryInterface\n    1 AddRef\n    2 Release\n    3 Complete\n");
  ASSERT_EQ(sdk.at("ICoreWebView2Deferral").slots.size(), 4u);
  const auto ours = read_our_header(
      "namespace vedo::wv2 {\n\nstruct EventRegistrationToken {};\n"
      "VEDO_WV2_INTERFACE(ICoreWebView2Deferral, IUnknown, "
      "\"c10e7f7b-b585-46f0-a623-8befbf3e4ee1\")\n"
      "  VEDO_WV2_UNUSED(Placeholder)\n  VEDO_WV2_METHOD(Complete)() = 0;\nVEDO_WV2_END\n");
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_NE(ours[0].second.iid, sdk.at("ICoreWebView2Deferral").iid);
  EXPECT_EQ(ours[0].second.slots, (std::vector<std::string>{"Placeholder", "Complete"}));
}

}  // namespace
