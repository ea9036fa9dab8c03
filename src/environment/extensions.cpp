/*
 * Lists what a SketchUp Plugins folder, or an archive that holds one, contains as extensions,
 * scripts and other items. The folder walk and the archive scan each fill a Listing, with one
 * TopEntry for each name directly in Plugins, and read the root .rb files for a registration. Both
 * then hand it to classify, which shares the names out among items, so the two sources follow the
 * same rules. The remaining functions select items from a finished catalogue, compare version
 * texts and write JSON. Names are matched through item_id_key throughout, while the spelling first
 * met is kept for display.
 */
#include "environment/extensions.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <system_error>

#include "core/text.h"
#include "environment/extension_source.h"
#include "environment/inventory.h"
#include "environment/messages.h"
#include "platform/file.h"
#include "platform/tree_walk.h"
#include "zip/reader.h"

namespace vedo::env {
namespace fs = std::filesystem;
namespace {

// The folder both archive kinds keep the Plugins files under.
constexpr std::string_view kPluginsFolder = "Plugins";
constexpr std::string_view kRootSuffix = ".rb";
// classify also tries these as endings for a loader given without one, in this order.
constexpr std::array<std::string_view, 3> kLoaderSuffixes = {".rb", ".rbs", ".rbe"};
// Compiled Ruby or Python extensions: each is built for one interpreter.
constexpr std::array<std::string_view, 4> kNativeSuffixes = {".so", ".dll", ".bundle", ".pyd"};

bool is_native_name(std::string_view name) {
  return std::any_of(kNativeSuffixes.begin(), kNativeSuffixes.end(),
                     [&](std::string_view s) { return ascii_ends_with_ignoring_case(name, s); });
}

// The size test is strict, so a file called just ".rb", which would leave an empty base name, is
// not a root source.
bool is_root_source(std::string_view name) {
  return name.size() > kRootSuffix.size() && ascii_ends_with_ignoring_case(name, kRootSuffix);
}

// The suffix of a file SketchUp loads at start-up (plain or encrypted Ruby),
// or nothing.
std::optional<std::string_view> loader_suffix(std::string_view name) {
  for (const std::string_view suffix : kLoaderSuffixes) {
    if (name.size() > suffix.size() && ascii_ends_with_ignoring_case(name, suffix)) return suffix;
  }
  return std::nullopt;
}

// Cuts by the suffix's length, which keeps the spelling of the rest: "Foo.RB" gives "Foo". A name
// without a loader suffix comes back whole.
std::string base_name(std::string_view root_file) {
  const auto suffix = loader_suffix(root_file);
  return std::string(root_file.substr(0, root_file.size() - (suffix ? suffix->size() : 0)));
}

// One name directly in Plugins and what lies in and below it.
struct TopEntry {
  std::string name;  // the first spelling met
  // Both flags can be set on one entry, for instance when an archive holds "Plugins/a" and
  // "Plugins/a/b".
  bool file = false;
  bool folder = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool native = false;
  std::optional<ExtensionSource> source;  // read for a root .rb file
};

// The top-level names by item_id_key, so that two spellings Windows holds as
// one name are one entry.
class Listing {
 public:
  // Finds or creates the entry; after "Foo", asking for "foo" returns the same one, still named
  // "Foo". The reference stays valid while more names are added because std::map does not move its
  // nodes, and both catalogue functions keep pointers that rely on this.
  TopEntry& at(std::string_view name) {
    auto [it, added] = entries_.try_emplace(item_id_key(name));
    if (added) it->second.name = std::string(name);
    return it->second;
  }
  std::map<std::string, TopEntry>& entries() { return entries_; }

 private:
  std::map<std::string, TopEntry> entries_;
};

// Works out which names each item owns: extensions first, each taking the
// folder its loader names (or its own base name), then scripts, then the rest.
ExtensionCatalogue classify(Listing& listing) {
  auto& entries = listing.entries();
  // Keys that already belong to an item. Each later step checks it, so every name ends up in
  // exactly one item and its files and bytes are counted once.
  std::set<std::string> claimed;
  ExtensionCatalogue items;

  // Adds an entry's name and totals to the item and marks it claimed. The key must exist, since
  // entries.at throws otherwise.
  const auto take = [&](ExtensionItem& item, const std::string& key) {
    const TopEntry& e = entries.at(key);
    claimed.insert(key);
    item.owns.push_back(e.name);
    item.files += e.files;
    item.bytes += e.bytes;
    item.native = item.native || e.native;
  };
  // A name that is both file and folder can be taken as a folder but not as a file.
  const auto free_entry = [&](const std::string& key, bool folder) -> bool {
    const auto it = entries.find(key);
    if (it == entries.end() || claimed.contains(key)) return false;
    return folder ? it->second.folder : it->second.file && !it->second.folder;
  };
  const auto registers = [](const TopEntry& e) {
    return e.file && is_root_source(e.name) && e.source && e.source->registers;
  };

  // The item is held by index because items grows in the same loop, and a pointer into it could
  // dangle. The source pointer is stable, as entries does not change during classify.
  struct Pending {
    std::size_t item;
    const ExtensionSource* source;
    std::string key;
  };
  std::vector<Pending> extensions;
  // Every registering file is claimed here before any loader is followed, so no extension can take
  // another's root file. Entries come in key order, which also decides who gets a folder that two
  // extensions name.
  for (auto& [key, e] : entries) {
    if (!registers(e)) continue;
    ExtensionItem item;
    item.id = e.name;
    item.kind = ItemKind::extension;
    item.name = e.source->name && !e.source->name->empty() ? *e.source->name : base_name(e.name);
    item.version = e.source->version;
    item.creator = e.source->creator;
    item.description = e.source->description;
    item.copyright = e.source->copyright;
    take(item, key);
    // items.size() is the index the item gets from the push_back that follows, so these two lines
    // must stay in this order.
    extensions.push_back({items.size(), &*e.source, key});
    items.push_back(std::move(item));
  }

  // A loader named as text says where the extension lives: a folder when it
  // has a folder part, else a file directly in Plugins.
  std::vector<bool> placed(items.size(), false);
  // Folders named by a loader are handed out in a pass of their own, ahead of those matched by
  // base name, so an explicit claim wins over a guess.
  for (const Pending& p : extensions) {
    if (!p.source->loader) continue;
    std::vector<std::string> parts;
    std::string part;
    // The added "/" closes the last part: "acme\main" gives "acme" and "main", and a loader of
    // only separators gives no parts.
    for (const char c : *p.source->loader + "/") {
      if (c != '/' && c != '\\') {
        part += c;
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
        // A moved-from string has unspecified content, so it is emptied before the next part is
        // collected.
        part.clear();
      } else {
        part.clear();
      }
    }
    if (parts.empty()) continue;
    if (parts.size() >= 2) {
      // Set even when the folder is absent or already taken. If foo.rb names "acme/main", it does
      // not fall back to a folder called foo.
      placed[p.item] = true;
      if (const std::string key = item_id_key(parts.front()); free_entry(key, true)) take(items[p.item], key);
      continue;
    }
    // For "core" this tries core, core.rb, core.rbs and core.rbe and takes each that is a free
    // file, not just the first. The item is not marked placed, so it may still get the folder with
    // its base name.
    for (const std::string_view suffix : {std::string_view(), kLoaderSuffixes[0], kLoaderSuffixes[1],
                                          kLoaderSuffixes[2]}) {
      const std::string key = item_id_key(parts.front() + std::string(suffix));
      if (free_entry(key, false) && !registers(entries.at(key))) take(items[p.item], key);
    }
  }
  for (const Pending& p : extensions) {
    if (placed[p.item]) continue;
    if (const std::string key = item_id_key(base_name(items[p.item].id)); free_entry(key, true)) {
      take(items[p.item], key);
    }
  }

  for (auto& [key, e] : entries) {
    // SketchUp loads encrypted root files (.rbs, .rbe) as it loads .rb files,
    // with the folder beside them; they are scripts that can't be read.
    if (claimed.contains(key) || !e.file || e.folder || !loader_suffix(e.name)) continue;
    ExtensionItem item;
    item.id = e.name;
    item.kind = ItemKind::script;
    item.name = base_name(e.name);
    take(item, key);
    // Scripts come in key order too: with a.rb, a.rbs and a folder a all unclaimed, a.rb takes the
    // folder and a.rbs stands alone.
    if (const std::string folder = item_id_key(item.name); free_entry(folder, true)) take(item, folder);
    items.push_back(std::move(item));
  }
  // Whatever is still unclaimed becomes an item of its own, so nothing found in Plugins is lost
  // from the catalogue.
  for (auto& [key, e] : entries) {
    if (claimed.contains(key)) continue;
    ExtensionItem item;
    item.id = e.name;
    item.name = e.name;
    take(item, key);
    items.push_back(std::move(item));
  }

  for (ExtensionItem& item : items) item.builtin = is_builtin_extension(utf8_to_path(item.id));
  // std::sort does not keep equal elements in order, so items with the same name are told apart by
  // id, first folded and then as spelled.
  std::sort(items.begin(), items.end(), [](const ExtensionItem& a, const ExtensionItem& b) {
    const std::string an = item_id_key(a.name), bn = item_id_key(b.name);
    if (an != bn) return an < bn;
    const std::string ai = item_id_key(a.id), bi = item_id_key(b.id);
    return ai != bi ? ai < bi : a.id < b.id;
  });
  return items;
}

// The first kRootFileLimit bytes of a root file on disk; empty when unreadable.
std::string read_root_file(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return {};
  auto size = file->size();
  if (!size) return {};
  // The size is capped before the buffer is allocated, so a huge .rb file costs no more than
  // kRootFileLimit bytes of memory.
  std::string bytes(std::min<std::uint64_t>(*size, kRootFileLimit), '\0');
  auto n = file->read_at(0, std::as_writable_bytes(std::span(bytes)));
  // Keeps only what was read; a failed read leaves an empty text, which registers nothing.
  bytes.resize(n ? *n : 0);
  return bytes;
}

// The components of an archive entry's name below the archive's root ("/" and
// "\" both separate; empty parts and "." dropped); nothing for a name with a
// NUL or a ".." that would place it elsewhere than it says.
std::optional<std::vector<std::string_view>> entry_parts(std::string_view name) {
  // The parts are views into name, so they must not outlive it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one past the end so that the last part is closed like the others: "Plugins\a//b.rb" gives
  // Plugins, a and b.rb.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == '\0') return std::nullopt;
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::string_view kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::extension: return "extension";
    case ItemKind::script: return "script";
    case ItemKind::other: return "other";
  }
  return "other";
}

// The one rule for when two names are the same. Classifying, choosing and owned_keys all depend on
// it, so a change here shifts them together.
std::string item_id_key(std::string_view id) { return to_lower_for_match(id); }

bool is_loader_name(std::string_view name) { return loader_suffix(name).has_value(); }

ExtensionCatalogue catalogue_folder(const fs::path& plugins) {
  Listing listing;
  // Files below a folder are counted for the folder's name directly in
  // Plugins; neighbours share their folder, so that name is looked up once.
  fs::path::string_type last_folder;
  TopEntry* last_top = nullptr;
  platform::walk_tree(plugins, [&](const platform::TreeEntry& e) {
    if (e.kind == platform::EntryKind::folder) {
      // An empty e.folder means the folder lies directly in Plugins. Deeper folders get no entry,
      // as their files count towards the top name.
      if (e.folder.empty()) listing.at(path_to_utf8(fs::path(e.name))).folder = true;
      return true;
    }
    std::uint64_t size = e.size;
    if (e.kind != platform::EntryKind::file) {
      const fs::path target = plugins / e.folder / fs::path(e.name);
      // A link counts only when it leads to a file, and then with the target's size; other kinds
      // of entry are left out of the totals.
      if (e.kind != platform::EntryKind::link || !platform::leads_to_file(target)) return false;
      std::error_code ec;
      size = fs::file_size(target, ec);
      // On failure file_size returns the largest possible value, which would ruin the byte total.
      if (ec) size = 0;
    }
    const std::string name = path_to_utf8(fs::path(e.name));
    TopEntry* top = nullptr;
    if (e.folder.empty()) {
      top = &listing.at(name);
      top->file = true;
      if (is_root_source(name)) {
        top->source = read_extension_source(decode_ruby_source(read_root_file(plugins / fs::path(e.name))));
      }
    } else {
      // Files in a row from "acme/lib" share one lookup. Moving on to "acme/img" looks up again
      // and finds the same acme entry, but its folder names are new and need their own test for
      // native suffixes.
      if (last_top == nullptr || e.folder.native() != last_folder) {
        last_folder = e.folder.native();
        last_top = &listing.at(path_to_utf8(*e.folder.begin()));
        last_top->folder = true;
        last_top->native = last_top->native ||
                           std::any_of(e.folder.begin(), e.folder.end(),
                                       [](const fs::path& p) { return is_native_name(path_to_utf8(p)); });
      }
      top = last_top;
    }
    ++top->files;
    top->bytes += size;
    top->native = top->native || is_native_name(name);
    return false;
  });
  return classify(listing);
}

Result<ExtensionCatalogue> catalogue_archive(const fs::path& archive) {
  auto file = platform::File::open_read(archive);
  if (!file) return fail(failure_text(kCannotOpenArchive, file.error()));
  auto reader = zip::Reader::open(std::move(*file));
  if (!reader) return fail(failure_text(kCannotParseArchive, reader.error()));
  return catalogue_archive(*reader);
}

ExtensionCatalogue catalogue_archive(const zip::Reader& reader) {
  Listing listing;
  // Entry index and its listing entry, collected first and read after the scan.
  std::vector<std::pair<std::size_t, TopEntry*>> roots;
  const auto& entries = reader.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::EntryInfo& info = entries[i];
    const auto parts = entry_parts(info.name);
    // At least two parts are needed, so the entry for Plugins itself is skipped. The folder name
    // is compared exactly: "plugins/a.rb" does not count.
    if (!parts || parts->size() < 2 || (*parts)[0] != kPluginsFolder) continue;
    // Taken from the raw name, because entry_parts drops the trailing separator that marks a
    // directory.
    const bool directory = info.name.ends_with('/') || info.name.ends_with('\\');
    TopEntry& top = listing.at(sanitize_utf8((*parts)[1]));
    if (directory || parts->size() > 2) {
      top.folder = true;
      if (!directory) {
        top.native = top.native || std::any_of(parts->begin() + 2, parts->end(), is_native_name);
      }
    } else {
      top.file = true;
      top.native = top.native || is_native_name((*parts)[1]);
      if (is_root_source(top.name)) roots.emplace_back(i, &top);
    }
    if (!directory) {
      ++top.files;
      top.bytes += info.uncompressed_size;
    }
  }

  // Root files are read in archive order through one cursor; an entry that
  // can't be read (encrypted, damaged) reads as a file that registers nothing.
  zip::EntryCursor cursor(reader);
  // Shared by all root files of the archive, so many of them together cannot decompress without
  // bound. Once it is spent, the remaining ones are listed without being read.
  std::uint64_t budget = kRootFilesBudget;
  std::string bytes;
  std::array<std::byte, 64 * 1024> buffer;
  for (const auto& [index, top] : roots) {
    bytes.clear();
    // Also clears an earlier reading when the archive holds the same name twice, so the last one
    // stands.
    top->source = ExtensionSource{};
    if (budget == 0) continue;
    auto stream = cursor.open(index);
    bool ok = stream.has_value();
    while (ok && bytes.size() < kRootFileLimit && budget > 0) {
      // The smallest of three limits. With 10 bytes of budget left it asks for 10, so budget
      // cannot wrap below zero.
      const std::size_t want = std::min<std::uint64_t>({buffer.size(), kRootFileLimit - bytes.size(), budget});
      auto n = (*stream)->read(std::span(buffer).first(want));
      // An error discards the bytes read so far, while reaching the end or a limit keeps them, and
      // a long file is judged by its beginning.
      if (!n) ok = false;
      if (!n || *n == 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
      budget -= *n;
    }
    if (ok) top->source = read_extension_source(decode_ruby_source(bytes));
  }
  return classify(listing);
}

Result<ExtensionCatalogue> choose_items(const ExtensionCatalogue& items,
                                        std::span<const std::string> ids) {
  std::map<std::string, const ExtensionItem*> by_id;
  for (const ExtensionItem& item : items) by_id.try_emplace(item_id_key(item.id), &item);
  // Holding pointers makes an id given twice, or in two spellings, count once. The result follows
  // the catalogue's order, not that of ids.
  std::set<const ExtensionItem*> wanted;
  for (const std::string& id : ids) {
    const auto it = by_id.find(item_id_key(id));
    // One unknown or built-in id fails the whole choice; no partial selection is returned.
    if (it == by_id.end()) return fail(failure_text(kNoSuchExtension, sanitize_utf8(id)));
    if (it->second->builtin) return fail(failure_text(kBuiltinNotSelectable, sanitize_utf8(id)));
    wanted.insert(it->second);
  }
  ExtensionCatalogue chosen;
  for (const ExtensionItem& item : items) {
    if (wanted.contains(&item)) chosen.push_back(item);
  }
  return chosen;
}

ExtensionCatalogue selectable_items(const ExtensionCatalogue& items) {
  ExtensionCatalogue out;
  for (const ExtensionItem& item : items) {
    if (!item.builtin) out.push_back(item);
  }
  return out;
}

std::set<std::string> owned_keys(const ExtensionCatalogue& items) {
  std::set<std::string> keys;
  for (const ExtensionItem& item : items) {
    for (const std::string& name : item.owns) keys.insert(item_id_key(name));
  }
  return keys;
}

namespace {

// "1.10.2" as {1, 10, 2}; nothing unless every part is a decimal number.
std::optional<std::vector<unsigned long long>> dotted_numbers(std::string_view text) {
  std::vector<unsigned long long> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    const std::string_view part = text.substr(start, i - start);
    start = i + 1;
    // Refuses "", "1..2" and "1.0b". Up to 18 digits fit an unsigned long long, so stoull below
    // cannot throw for overflow.
    if (part.empty() || part.size() > 18 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    parts.push_back(std::stoull(std::string(part)));
  }
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  // Trailing zero parts are gone by now, so "1.2.0" and "1.2" both give {1, 2}; one part is always
  // kept, so "0.0" gives {0}.
  return parts;
}

}  // namespace

// Says how incoming relates to present. Parts compare as numbers from the left, so "1.10" is newer
// than "1.9", which a text comparison would reverse.
std::string_view compare_versions(const std::optional<std::string>& incoming,
                                  const std::optional<std::string>& present) {
  if (!incoming && !present) return "same";
  if (!incoming || !present) return "different";
  // Tested before parsing, so equal texts that are no dotted numbers, such as "beta", still count
  // as the same.
  if (*incoming == *present) return "same";
  const auto a = dotted_numbers(*incoming), b = dotted_numbers(*present);
  if (!a || !b) return "different";
  if (*a == *b) return "same";
  return *a > *b ? "newer" : "older";
}

Json to_json(const ExtensionItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["kind"] = std::string(kind_name(item.kind));
  out["name"] = item.name;
  // An unknown field is left out rather than written as null or "", so a reader can tell it from
  // one the file sets to an empty string.
  if (item.version) out["version"] = *item.version;
  if (item.creator) out["creator"] = *item.creator;
  if (item.description) out["description"] = *item.description;
  if (item.copyright) out["copyright"] = *item.copyright;
  out["files"] = item.files;
  out["bytes"] = item.bytes;
  out["native"] = item.native;
  out["builtin"] = item.builtin;
  return out;
}

Json to_json(const ExtensionCatalogue& items) {
  Json out = Json::array();
  for (const ExtensionItem& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace vedo::env
