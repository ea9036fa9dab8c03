// Prints the figures behind the choice of Deflate encoder and decoder:
// single-thread speed and size of each library on the files below the given
// folders, and our writer/reader against `zip -2` / `unzip` on the same files.
// Usage: vedo_zip_speed FOLDER... (figures only; nothing is asserted)
// Built with -DVEDO_BUILD_BENCH=ON; on Windows too (libraries that the build
// lacks there are left out of the figures).
#include <zlib.h>

#if defined(VEDO_BENCH_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(VEDO_BENCH_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "zip/deflate_encoder.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The name is the path below the folder argument with forward slashes, ready to serve as a ZIP
// entry name. The data is the whole file, held in memory so that disk reads stay out of the
// encoder timings.
struct Sample {
  std::string name;
  std::string data;
};

#if defined(_WIN32)
enum Who { kSelf, kChildren };
double cpu_seconds(Who who) {
  // Windows keeps no total for ended child processes: their figure stays 0.
  if (who == kChildren) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& f) {
    // The two 32-bit halves form one count of 100 ns units, so a high half of 0 and a low half of
    // 25,000,000 give 2.5 s. The cast must come before the shift, because shifting a 32-bit value
    // by 32 is undefined.
    return ((static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}
int process_id() { return static_cast<int>(GetCurrentProcessId()); }
#else
// The enumerators carry the system's own values, so a Who can be handed to getrusage unchanged.
enum Who { kSelf = RUSAGE_SELF, kChildren = RUSAGE_CHILDREN };
double cpu_seconds(Who who) {
  rusage u{};
  getrusage(who, &u);
  // User and system time are added together: 1 s 500,000 µs of user time and 0 s 250,000 µs of
  // system time give 1.75.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#endif
}
int process_id() { return static_cast<int>(::getpid()); }
#endif

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Compresses the input in one call and returns the number of bytes produced. The buffer stays at
// its worst-case length, so a caller must use only that many leading bytes of it. The other
// encoders share this signature so that main can call them through one function pointer.
std::size_t zlib_size(const std::string& in, int level, std::string& out) {
  uLongf n = compressBound(in.size());
  out.resize(n);
  z_stream z{};
  // Negative window bits ask for raw Deflate with no zlib header or checksum. That is the form ZIP
  // entries hold, and the inflate functions below expect the same.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t r = z.total_out;
  deflateEnd(&z);
  return r;
}

#if defined(VEDO_BENCH_HAVE_LIBDEFLATE)
std::size_t libdeflate_size(const std::string& in, int level, std::string& out) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // There is one compressor per level, allocated on first use and kept until the process ends, so
  // later samples don't pay for it. The valid indexes are 0 to 12. The shared state ties this
  // function to one thread at a time.
  static std::unique_ptr<libdeflate_compressor, Free> c[13];
  if (!c[level]) c[level].reset(libdeflate_alloc_compressor(level));
  out.resize(libdeflate_deflate_compress_bound(c[level].get(), in.size()));
  return libdeflate_deflate_compress(c[level].get(), in.data(), in.size(), out.data(), out.size());
}
#endif

#if defined(VEDO_BENCH_HAVE_ISAL)
std::size_t isal_size(const std::string& in, int level, std::string& out) {
  static std::vector<std::uint8_t> buf(ISAL_DEF_LVL3_DEFAULT);
  isal_zstream s;
  isal_deflate_stateless_init(&s);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = buf.data();
  s.level_buf_size = static_cast<std::uint32_t>(buf.size());
  // The stateless call gets the whole input at once, so the stream has to be marked as ending
  // here.
  s.end_of_stream = 1;
  // Data that doesn't compress can come out larger than it went in, hence the margin: 8,000 input
  // bytes get 8,000 + 1,000 + 1,024 = 10,024 bytes of room.
  out.resize(in.size() + in.size() / 8 + 1024);
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<std::uint32_t>(in.size());
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = static_cast<std::uint32_t>(out.size());
  isal_deflate_stateless(&s);
  return s.total_out;
}
#endif

// Element i of the packed streams must belong to sample i, because the output buffer takes its
// size from the sample. With the exact size known, one inflate call can finish each stream.
double zlib_inflate_all(const std::vector<std::string>& packed,
                        const std::vector<Sample>& samples) {
  const auto t = Clock::now();
  std::string out;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    out.resize(samples[i].data.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed[i].data()));
    z.avail_in = static_cast<uInt>(packed[i].size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
  }
  return seconds_since(t);
}

#if defined(VEDO_BENCH_HAVE_ISAL)
// This has the same pairing rule as zlib_inflate_all. A freshly initialised state decodes raw
// Deflate, so it can take the streams zlib made, and both decoders are timed on identical input.
double isal_inflate_all(const std::vector<std::string>& packed,
                        const std::vector<Sample>& samples) {
  const auto t = Clock::now();
  std::string out;
  inflate_state st;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    out.resize(samples[i].data.size());
    isal_inflate_init(&st);
    st.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(packed[i].data()));
    st.avail_in = static_cast<std::uint32_t>(packed[i].size());
    st.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    st.avail_out = static_cast<std::uint32_t>(out.size());
    isal_inflate(&st);
  }
  return seconds_since(t);
}
#endif

// The time covers starting the process and collecting its output. A failure is only printed and
// the elapsed time is still returned, so a figure that follows a "failed" line doesn't measure the
// intended work.
double run_tool(const std::string& program, const std::vector<std::string>& args) {
  const auto t = Clock::now();
  auto r = vedo::platform::run_captured(program, args);
  if (!r || r->exit_code != 0) std::printf("  (%s failed)\n", program.c_str());
  return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
#if defined(_WIN32)
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the C runtime has no line buffering
#else
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
  std::vector<Sample> samples;
  std::vector<fs::path> roots;
  std::size_t total = 0;
  for (int i = 1; i < argc; ++i) {
    roots.emplace_back(argv[i]);
    std::error_code ec;
    // With the error-code overloads a folder that can't be opened yields the end iterator, and so
    // adds no files instead of throwing.
    for (auto it = fs::recursive_directory_iterator(argv[i], ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // The regular-file test follows links, so links need the second test to be kept out.
      if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto data = vedo::platform::read_whole_file(it->path());
      if (!data) continue;
      total += data->size();
      samples.push_back({fs::relative(it->path(), argv[i]).generic_string(), std::move(*data)});
    }
  }
  std::printf("%zu files, %.1f MB; writer encoder %s\n", samples.size(), total / 1e6,
              std::string(vedo::zip::deflate_encoder_name()).c_str());

  // One row per encoder. Level numbers are each library's own scale, so equal numbers don't mean
  // equal effort.
  struct Lib {
    const char* name;
    std::size_t (*run)(const std::string&, int, std::string&);
    std::vector<int> levels;
  };
  const Lib libs[] = {
    {"zlib", &zlib_size, {1, 2, 6}},
#if defined(VEDO_BENCH_HAVE_LIBDEFLATE)
    {"libdeflate", &libdeflate_size, {1, 2, 4}},
#endif
#if defined(VEDO_BENCH_HAVE_ISAL)
    {"isa-l", &isal_size, {1, 2, 3}},
#endif
  };
  std::vector<std::string> zlib2_packed, isal_packed;
  std::string out;
  for (const auto& lib : libs) {
    for (int level : lib.levels) {
      std::size_t size = 0;
      const auto t = Clock::now();
      for (const auto& s : samples) {
        const std::size_t n = lib.run(s.data, level, out);
        size += n;
        // Keeps zlib's level 2 streams in sample order for the inflate timings below. Only the
        // first n bytes of the buffer belong to the stream.
        if (std::string_view(lib.name) == "zlib" && level == 2)
          zlib2_packed.emplace_back(out.data(), n);
        if (std::string_view(lib.name) == "isa-l" && level == 3)
          isal_packed.emplace_back(out.data(), n);
      }
      const double sec = seconds_since(t);
      // Speed counts uncompressed input: 50 MB packed to 20 MB in 0.5 s prints 100.0 MB/s and
      // 40.0%.
      std::printf("deflate %-10s level %d: %7.1f MB/s one thread, %.1f MB (%.1f%%)\n", lib.name,
                  level, total / 1e6 / sec, size / 1e6, 100.0 * size / total);
    }
  }
  // The rate is again taken over the uncompressed total, which makes it comparable with the
  // deflate lines.
  std::printf("inflate zlib : %7.1f MB/s one thread\n",
              total / 1e6 / zlib_inflate_all(zlib2_packed, samples));
#if defined(VEDO_BENCH_HAVE_ISAL)
  std::printf("inflate isa-l: %7.1f MB/s one thread\n",
              total / 1e6 / isal_inflate_all(zlib2_packed, samples));
#endif

  // The whole writer, 2 threads, against Info-ZIP at level 2, on the same files.
  const fs::path tmp =
      fs::temp_directory_path() / ("vedo_zip_speed_" + std::to_string(process_id()));
  // The process id in the folder's name keeps simultaneous runs apart.
  fs::create_directories(tmp);
  const auto ours = tmp / "ours.zip";
  {
    const auto t = Clock::now();
    const double cpu = cpu_seconds(kSelf);
    vedo::zip::EntryOptions options;
    options.method = vedo::zip::Method::deflate;
    auto file = vedo::platform::File::create(ours);
    vedo::zip::Writer w(std::move(*file));
    for (const auto& s : samples) {
      // The writer is given a vector of its own to consume, so each sample is copied first, and
      // that copying is part of the measured time.
      std::vector<std::byte> bytes(
          reinterpret_cast<const std::byte*>(s.data.data()),
          reinterpret_cast<const std::byte*>(s.data.data()) + s.data.size());
      if (!w.add_entry(s.name, std::move(bytes), options)) std::printf("  add_entry failed\n");
    }
    if (!w.finish()) std::printf("  finish failed\n");
    const double wall = seconds_since(t);
    std::printf("our writer (files in memory): %.2f s wall, %.2f s CPU, %.1f MB\n", wall,
                cpu_seconds(kSelf) - cpu, fs::file_size(ours) / 1e6);
  }
  const auto theirs = tmp / "zip2.zip";
  // After the script, sh assigns the remaining arguments to $0, $1 and $2, so "sh" only fills $0.
  // Passing the paths this way spares them shell quoting. The script changes directory first to
  // get relative entry names, so the archive path has to be absolute.
  std::vector<std::string> zip_args = {"-c", "cd \"$1\" && zip -q -r -2 \"$2\" .", "sh",
                                       roots[0].string(), theirs.string()};
  // The children's total grows over the whole process and includes only children already waited
  // for, so the cost of one tool is the difference around its run.
  const double zip_cpu = cpu_seconds(kChildren);
  const double zip_seconds = run_tool("sh", zip_args);
  std::printf("zip -r -2 (first folder only): %.2f s wall, %.2f s CPU, %.1f MB\n", zip_seconds,
              cpu_seconds(kChildren) - zip_cpu, fs::file_size(theirs) / 1e6);

  // Reading: our reader streaming every entry vs unzip -q to a folder.
  {
    const auto t = Clock::now();
    auto file = vedo::platform::File::open_read(ours);
    auto reader = vedo::zip::Reader::open(std::move(*file));
    std::vector<std::byte> buf(1 << 20);
    std::size_t n = 0;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      auto s = reader->open_entry(i);
      // A read of 0 bytes marks the end of the entry, and an error ends it too. The count n is of
      // decompressed bytes.
      for (;;) {
        auto got = (*s)->read(buf);
        if (!got || *got == 0) break;
        n += *got;
      }
    }
    std::printf("our reader, no disk writes: %.2f s for %.1f MB\n", seconds_since(t), n / 1e6);
  }
  std::printf("unzip -q to a folder: %.2f s\n",
              run_tool("unzip", {"-q", ours.string(), "-d", (tmp / "x").string()}));

  // Deflate64 goes through our own inflater.
  const auto d64 = tmp / "d64.zip";
  const std::vector<std::string> d64_args = {
      "-c", "cd \"$1\" && 7z a -tzip -mm=Deflate64 -mx=1 -bso0 -bsp0 \"$2\" .", "sh",
      roots[0].string(), d64.string()};
  run_tool("sh", d64_args);
  // Without an archive from 7z there is nothing to open and the figure is left out, so the rest of
  // the run doesn't depend on that tool.
  if (auto file = vedo::platform::File::open_read(d64)) {
    auto reader = vedo::zip::Reader::open(std::move(*file));
    // The clock starts after the archive is opened, unlike in the reader test above, so this rate
    // covers decoding and not the reading of the directory.
    const auto t = Clock::now();
    std::vector<std::byte> buf(1 << 20);
    std::size_t n = 0;
    for (std::size_t i = 0; reader && i < reader->entries().size(); ++i) {
      auto s = reader->open_entry(i);
      // Works as a test and a loop in one: an entry that doesn't open is skipped, while an open
      // one is left only through the break.
      while (s) {
        auto got = (*s)->read(buf);
        if (!got || *got == 0) break;
        n += *got;
      }
    }
    std::printf("our Deflate64 inflater: %.1f MB/s one thread\n", n / 1e6 / seconds_since(t));
  }
  fs::remove_all(tmp);
  return 0;
}
