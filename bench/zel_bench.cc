// Throughput and memory of zel2c against the machine's own limits.
//
// Generates inputs of the given sizes in a temporary directory, runs zel2c on
// each as a child process (input from a file, output to /dev/null), runs the
// reference commands on the same files, and prints the median rate of several
// runs, the ratios, and each child's peak resident memory.  The commands for
// one size run in rounds, one run of each per round.  Then zel2c's start-up:
// a 1 KB input, many runs, against cat and true.
//
//   zel_bench [--sizes 10,100] [--runs 5] [--xxd-runs N] [--startup-runs N]
//             [--dir DIR] [--zel2c PATH] [--copy PATH] [--scan PATH] [--reference PATH]
//
// With --reference, every zel2c command also runs with that build of zel2c
// in the same rounds, and the speed of zel2c against it is printed: how a
// change is measured against the commit before it.
// Sizes are in MB of 1,000,000 bytes.  With --dir the inputs stay in DIR.
// The exit status is 0 when every command succeeded (targets do not count).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef ZEL2C_EXECUTABLE
#define ZEL2C_EXECUTABLE "zel2c"
#endif
#ifndef COPYLOOP_EXECUTABLE
#define COPYLOOP_EXECUTABLE "zel_copyloop"
#endif
#ifndef NEWLINES_EXECUTABLE
#define NEWLINES_EXECUTABLE "zel_newlines"
#endif

namespace {

// ---- Inputs ----------------------------------------------------------------

// A small deterministic generator, so that every run sees the same text.
struct Rng {
  std::uint64_t s = 0x2545F4914F6CDD1DULL;
  unsigned Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s >> 32);
  }
};

// Appends formatted text to out.
void Add(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string &out, const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  out.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

// Ordinary C: directives, comments, strings and character constants, words
// (a few beginning with Z) and punctuation; no macros.
void PlainBlock(std::string &out, unsigned i, Rng &rng) {
  unsigned k = rng.Next() % 1000;
  Add(out, "/* Block %u: the checksum of a record, with 'quotes' and \"strings\".\n"
           " * Nothing here is a ZEL(macro). */\n", i);
  Add(out, "#include <string.h>\n#define BLOCK_%u (%u + \\\n  1)\n", i, k);
  Add(out, "static const char *name_%u = \"record \\\"%u\\\"\\tend\\n\";\n", i, k);
  Add(out, "struct Zone_%u { int count; char tag; double weight; };\n\n", i);
  Add(out, "static int Checksum_%u(const struct Zone_%u *z, int n, char sep) {\n", i, i);
  Add(out, "    // skip the separators: '\\'' and '\\n' and '%c'\n", 'a' + k % 26);
  Add(out, "    int sum = BLOCK_%u, j;\n", i);
  Add(out, "    for (j = 0; j < n; j++) {\n");
  Add(out, "        if (z[j].tag == '\\'' || z[j].tag == sep) continue;\n");
  Add(out, "        sum = sum * 31 + z[j].count - (int)strlen(name_%u);\n", i);
  Add(out, "        sum ^= (sum >> %u) & 0x%xu;\n", 1 + k % 7, k * 2654435761u);
  Add(out, "    }\n    return sum > 0 ? sum : -sum;  /* never negative */\n}\n\n");
}

// Macro-dense C: every few lines an inline macro with substitutions, and
// multi-line script blocks with comment lines and braces.
void MacroBlock(std::string &out, unsigned i, Rng &rng) {
  unsigned k = rng.Next() % 1000;
  Add(out, "/* Widget %u */\n", i);
  Add(out, "static int Update_%u(int n, const char *s, double d) {\n", i);
  Add(out, "    int k = ZEL_INT( llength %%s(s) ) + %u;\n", k);
  Add(out, "    char *r = ZEL_STR( format \"%%%%5d %%s\" %%d(n * %u) %%q(s) );\n", k);
  Add(out, "    for (int j = 0; j < n; j++) {\n        k += j * %u;\n    }\n", k);
  Add(out, "    ZEL(\n");
  Add(out, "        # refresh the label of widget %u\n", i);
  Add(out, "        set w .frame%%d(n).label%u\n", k);
  Add(out, "        if {[winfo exists $w]} {\n");
  Add(out, "            $w configure -text \"value: %%f(d) (%%s(r))\"\n");
  Add(out, "        } else {\n");
  Add(out, "            # make it first\n");
  Add(out, "            label $w -text {%u items} -anchor w\n", k);
  Add(out, "            pack $w -side top -fill x\n        }\n    );\n");
  Add(out, "    k += ZEL_INT( expr {%%d(k) %% %u} );\n", 1 + k);
  Add(out, "    return k + (int)strlen(r);\n}\n\n");
}

// A script: procedures with indentation, comment lines, quoted words with
// backslashes, braces and a few tabs.
void ScriptBlock(std::string &out, unsigned i, Rng &rng) {
  unsigned k = rng.Next() % 1000;
  Add(out, "# procedure %u: sums its arguments\n", i);
  Add(out, "proc sum%u {a b args} {\n", i);
  Add(out, "    # start from the first two\n");
  Add(out, "    set total [expr {$a + $b * %u}]\n", k);
  Add(out, "    foreach x $args {\n\tincr total $x ;# one by one\n    }\n");
  Add(out, "    puts \"sum%u: $total\\t(\\\"ok\\\")\"\n", i);
  Add(out, "    return $total\n}\n\n");
}

void Generate(const std::string &path, std::size_t size,
              void (*block)(std::string &, unsigned, Rng &)) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  Rng rng;
  std::string chunk;
  std::size_t written = 0;
  for (unsigned i = 0; written < size; ++i) {
    block(chunk, i, rng);
    if (chunk.size() > (1 << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      written += chunk.size();
      chunk.clear();
    }
    if (written + chunk.size() >= size) break;
  }
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fclose(f);
}

void WriteText(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

std::size_t FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// ---- Running --------------------------------------------------------------------

struct Measure {
  double seconds = 0;  // median
  double best = 0;     // the shortest run
  long peakKiB = 0;    // largest over the runs
  bool ok = true;
};

// Every command is started by a launcher process forked at the very start,
// while the benchmark is still small: a child's peak resident memory counts
// the pages it inherits before exec, so a fork from the grown benchmark would
// raise every figure to the benchmark's own size.
struct Launched {
  int status;
  long maxrssKiB;
  double seconds;
};
int toLauncher = -1, fromLauncher = -1;

bool ReadAll(int fd, void *p, std::size_t n) {
  auto *b = static_cast<char *>(p);
  while (n > 0) {
    ssize_t got = read(fd, b, n);
    if (got <= 0) return false;
    b += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}
bool WriteAll(int fd, const void *p, std::size_t n) {
  auto *b = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t put = write(fd, b, n);
    if (put <= 0) return false;
    b += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A request is its length and then NUL-terminated fields: the directory, the
// standard input's file, and the arguments.  Fixed buffers only.
[[noreturn]] void LauncherLoop(int in, int out) {
  static char buf[1 << 16];
  static char *args[64];
  for (;;) {
    std::uint32_t len;
    if (!ReadAll(in, &len, sizeof len) || len >= sizeof buf || !ReadAll(in, buf, len)) _exit(0);
    buf[len] = '\0';
    char *fields[2];
    int nArgs = 0;
    char *p = buf;
    for (int k = 0; p < buf + len; p += std::strlen(p) + 1, ++k) {
      if (k < 2)
        fields[k] = p;
      else if (nArgs < 63)
        args[nArgs++] = p;
    }
    args[nArgs] = nullptr;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(fields[0]) != 0) _exit(126);
      int fin = open(fields[1], O_RDONLY);
      int fout = open("/dev/null", O_WRONLY);
      if (fin < 0 || fout < 0) _exit(126);
      dup2(fin, 0);
      dup2(fout, 1);
      execvp(args[0], args);
      _exit(127);
    }
    Launched res{-1, 0, 0};
    struct rusage ru {};
    if (pid > 0 && wait4(pid, &res.status, 0, &ru) == pid) {
      clock_gettime(CLOCK_MONOTONIC, &t1);
      res.maxrssKiB = ru.ru_maxrss;
      res.seconds = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    }
    if (!WriteAll(out, &res, sizeof res)) _exit(0);
  }
}

void StartLauncher() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    LauncherLoop(down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  toLauncher = down[1];
  fromLauncher = up[0];
}

// One command to time: argv run in dir with stdin from inFile (or
// /dev/null) and stdout to /dev/null, runs times.
struct Job {
  std::vector<std::string> argv;
  std::string inFile;
  int runs;
  std::vector<double> times;
  Measure measure;  // the median wall time and the peak resident memory
};

// Runs the jobs in rounds, one run of each job per round, so that a change
// in the machine's load weighs on every figure alike rather than on those
// measured while it lasts: the ratios compare commands timed side by side.
void RunRounds(const std::string &dir, std::vector<Job *> jobs) {
  int rounds = 0;
  for (const Job *job : jobs) rounds = std::max(rounds, job->runs);
  for (int round = 0; round < rounds; ++round) {
    for (Job *job : jobs) {
      if (round >= job->runs) continue;
      std::string request = dir + '\0' + (job->inFile.empty() ? "/dev/null" : job->inFile) + '\0';
      for (const std::string &a : job->argv) request += a + '\0';
      auto len = static_cast<std::uint32_t>(request.size());
      Launched res;
      if (!WriteAll(toLauncher, &len, sizeof len) || !WriteAll(toLauncher, request.data(), len) ||
          !ReadAll(fromLauncher, &res, sizeof res)) {
        std::fprintf(stderr, "the launcher has gone\n");
        std::exit(2);
      }
      job->times.push_back(res.seconds);
      job->measure.peakKiB = std::max(job->measure.peakKiB, res.maxrssKiB);
      if (!WIFEXITED(res.status) || WEXITSTATUS(res.status) != 0) {
        job->measure.ok = false;
        std::fprintf(stderr, "failed (status %d): %s\n", res.status, job->argv.back().c_str());
      }
    }
  }
  for (Job *job : jobs) {
    std::sort(job->times.begin(), job->times.end());
    job->measure.seconds = job->times[job->times.size() / 2];
    job->measure.best = job->times.front();
  }
}

double Rate(std::size_t bytes, const Measure &m) { return bytes / 1e6 / m.seconds; }

struct Row {
  std::string input, command;
  double rate;
  double perCat = 0, perCopy = 0, perScan = 0;  // 0: not shown
  long peakKiB;
  std::string note;
};

void PrintTable(const std::vector<Row> &rows) {
  std::printf("  %-18s %-22s %9s %7s %7s %7s %9s\n", "input", "command", "MB/s", "x cat",
              "x copy", "x scan", "peak MiB");
  for (const Row &r : rows) {
    char cat[16] = "", copy[16] = "", scan[16] = "";
    if (r.perCat > 0) std::snprintf(cat, sizeof cat, "%.2f", r.perCat);
    if (r.perCopy > 0) std::snprintf(copy, sizeof copy, "%.2f", r.perCopy);
    if (r.perScan > 0) std::snprintf(scan, sizeof scan, "%.2f", r.perScan);
    std::printf("  %-18s %-22s %9.1f %7s %7s %7s %9.2f  %s\n", r.input.c_str(), r.command.c_str(),
                r.rate, cat, copy, scan, r.peakKiB / 1024.0, r.note.c_str());
  }
}

// A ratio of two commands' speeds (the reference's time over the command's),
// from their best runs and from their medians.
struct Ratio {
  double best = 0, median = 0;
};
Ratio Faster(const Measure &command, const Measure &reference) {
  return {reference.best / command.best, reference.seconds / command.seconds};
}

// A zel2c command and the same command with the reference build.
struct Twin {
  const char *what;
  const Job *job;
  Job reference = {};
};

Job WithReference(Job job, const std::string &zel2c, const std::string &reference) {
  for (std::string &a : job.argv)
    for (std::size_t at = 0; (at = a.find(zel2c, at)) != a.npos; at += reference.size())
      a.replace(at, zel2c.size(), reference);
  return job;
}

void PrintTwins(const std::vector<Twin> &twins) {
  for (const Twin &t : twins) {
    const Ratio vs = Faster(t.job->measure, t.reference.measure);
    std::printf("  %-41s x reference %.3f (best %.3f)\n", t.what, vs.median, vs.best);
  }
}

struct Figures {
  double plain, macros, string, list, xxd, cat, copy;
  // Against the newline scan of the same file, and into a pipe against cat.
  Ratio plainScan, macroScan, stringScan, listScan, pipe;
  long peakKiB;  // the largest of the zel2c runs
};

}  // namespace

int main(int argc, char **argv) {
  StartLauncher();
  std::vector<long> sizes{10, 100};
  int runs = 5, xxdRuns = -1, startupRuns = 300;
  std::string dir, zel2c = ZEL2C_EXECUTABLE, copy = COPYLOOP_EXECUTABLE,
                   scan = NEWLINES_EXECUTABLE, reference;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--sizes") {
      sizes.clear();
      std::string list = value();
      for (char *p = list.data(); *p;) {
        sizes.push_back(std::strtol(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (a == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--xxd-runs") {
      xxdRuns = std::atoi(value().c_str());
    } else if (a == "--startup-runs") {
      startupRuns = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--dir") {
      dir = value();
    } else if (a == "--zel2c") {
      zel2c = value();
    } else if (a == "--copy") {
      copy = value();
    } else if (a == "--scan") {
      scan = value();
    } else if (a == "--reference") {
      reference = value();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sizes 10,100] [--runs 5] [--xxd-runs N] [--startup-runs N] "
                   "[--dir DIR] [--zel2c PATH] [--copy PATH] [--scan PATH] [--reference PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (xxdRuns < 0) xxdRuns = runs;
  zel2c = std::filesystem::absolute(zel2c).string();
  copy = std::filesystem::absolute(copy).string();
  scan = std::filesystem::absolute(scan).string();
  if (!reference.empty()) reference = std::filesystem::absolute(reference).string();
  bool keep = !dir.empty();
  if (dir.empty()) {
    std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    tmpl += "/zel_bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 2;
    }
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  dir = std::filesystem::absolute(dir).string();

  bool ok = true;
  std::map<long, Figures> figures;
  for (long mb : sizes) {
    std::size_t size = static_cast<std::size_t>(mb) * 1000 * 1000;
    std::string tag = std::to_string(mb);
    std::string plain = "plain" + tag + ".c", macros = "macros" + tag + ".c",
                script = "script" + tag + ".tcl", include = "include" + tag + ".c";
    Generate(dir + "/" + plain, size, PlainBlock);
    Generate(dir + "/" + macros, size, MacroBlock);
    Generate(dir + "/" + script, size, ScriptBlock);
    WriteText(dir + "/" + include,
              "int main(void) {\n  ZEL_INCLUDE(" + script + ");\n  return 0;\n}\n");
    std::size_t plainBytes = FileSize(dir + "/" + plain),
                macroBytes = FileSize(dir + "/" + macros),
                scriptBytes = FileSize(dir + "/" + script);

    // Every command for this size, timed in rounds.
    auto job = [&](std::vector<std::string> argv, const std::string &inFile = "", int n = 0) {
      return Job{std::move(argv), inFile, n > 0 ? n : runs, {}, {}};
    };
    auto cat = [&](const std::string &file) {
      return job({"/bin/sh", "-c", "cat " + file + " | cat"});
    };
    Job catPlain = cat(plain), copyPlain = job({copy}, dir + "/" + plain),
        scanPlain = job({scan}, dir + "/" + plain), zelPlain = job({zel2c, plain}),
        zelPipe = job({"/bin/sh", "-c", zel2c + " " + plain + " | cat"});
    Job catMacros = cat(macros), copyMacros = job({copy}, dir + "/" + macros),
        scanMacros = job({scan}, dir + "/" + macros), zelMacros = job({zel2c, macros});
    Job catScript = cat(script), copyScript = job({copy}, dir + "/" + script),
        scanScript = job({scan}, dir + "/" + script),
        xxd = job({"xxd", "-i", script}, "", std::max(1, xxdRuns)),
        zelString = job({zel2c, include}), zelList = job({zel2c, "-K+R", include});
    std::vector<Job *> jobs{&catPlain,   &copyPlain,  &scanPlain,  &zelPlain,
                            &zelPipe,    &catMacros,  &copyMacros, &scanMacros,
                            &zelMacros,  &catScript,  &copyScript, &scanScript,
                            &xxd,        &zelString,  &zelList};
    // With a reference build, each zel2c command runs with it too, in the
    // same rounds.
    std::vector<Twin> twins;
    if (!reference.empty()) {
      twins = {{"plain C", &zelPlain},
               {"plain C, | cat", &zelPipe},
               {"macro-dense C", &zelMacros},
               {"script, string", &zelString},
               {"script, list", &zelList}};
      for (Twin &t : twins) jobs.push_back(&(t.reference = WithReference(*t.job, zel2c, reference)));
    }
    RunRounds(dir, jobs);
    for (const Job *j : jobs) ok = ok && j->measure.ok;

    Figures f{};
    std::vector<Row> rows;
    // A row of zel2c measured on bytes of input, with its ratios to the
    // reference commands on the same file; returns its rate.
    auto zelRow = [&](const Job &z, std::size_t bytes, const std::string &input,
                      const std::string &command, const Job &c, const Job &l, const Job &s) {
      const double rate = Rate(bytes, z.measure);
      f.peakKiB = std::max(f.peakKiB, z.measure.peakKiB);
      rows.push_back({input, command, rate, rate / Rate(bytes, c.measure),
                      rate / Rate(bytes, l.measure), rate / Rate(bytes, s.measure),
                      z.measure.peakKiB, ""});
      return rate;
    };
    auto refRows = [&](const std::string &input, std::size_t bytes, const Job &c, const Job &l,
                       const Job &s) {
      rows.push_back({input, "cat | cat", Rate(bytes, c.measure), 0, 0, 0, c.measure.peakKiB, ""});
      rows.push_back({input, "copy loop", Rate(bytes, l.measure), 0, 0, 0, l.measure.peakKiB, ""});
      rows.push_back(
          {input, "newline scan", Rate(bytes, s.measure), 0, 0, 0, s.measure.peakKiB, ""});
    };
    char note[64];

    f.cat = Rate(plainBytes, catPlain.measure);
    f.copy = Rate(plainBytes, copyPlain.measure);
    f.plain = zelRow(zelPlain, plainBytes, "plain C", "zel2c", catPlain, copyPlain, scanPlain);
    zelRow(zelPipe, plainBytes, "plain C", "zel2c | cat", catPlain, copyPlain, scanPlain);
    rows.back().note = "x cat: against cat | cat";
    refRows("plain C", plainBytes, catPlain, copyPlain, scanPlain);
    f.plainScan = Faster(zelPlain.measure, scanPlain.measure);
    f.pipe = Faster(zelPipe.measure, catPlain.measure);

    f.macros = zelRow(zelMacros, macroBytes, "macro-dense C", "zel2c", catMacros, copyMacros,
                      scanMacros);
    std::snprintf(note, sizeof note, "%.2fx zel2c on plain C", f.macros / f.plain);
    rows.back().note = note;
    refRows("macro-dense C", macroBytes, catMacros, copyMacros, scanMacros);
    f.macroScan = Faster(zelMacros.measure, scanMacros.measure);

    f.xxd = Rate(scriptBytes, xxd.measure);
    f.string = zelRow(zelString, scriptBytes, "script, string", "zel2c", catScript, copyScript,
                      scanScript);
    std::snprintf(note, sizeof note, "%.1fx xxd -i", f.string / f.xxd);
    rows.back().note = note;
    f.list = zelRow(zelList, scriptBytes, "script, list", "zel2c -K+R", catScript, copyScript,
                    scanScript);
    std::snprintf(note, sizeof note, "%.1fx xxd -i", f.list / f.xxd);
    rows.back().note = note;
    refRows("script", scriptBytes, catScript, copyScript, scanScript);
    f.stringScan = Faster(zelString.measure, scanScript.measure);
    f.listScan = Faster(zelList.measure, scanScript.measure);
    rows.push_back({"script", "xxd -i", f.xxd, 0, 0, 0, xxd.measure.peakKiB, ""});

    std::printf("%ld MB inputs, median of %d runs in rounds (xxd: %d)\n", mb, runs,
                std::max(1, xxdRuns));
    PrintTable(rows);
    PrintTwins(twins);
    std::printf("\n");
    std::fflush(stdout);
    figures[mb] = f;

    for (const std::string &name : {plain, macros, script, include})
      if (!keep) std::filesystem::remove(dir + "/" + name);
  }

  // Start-up: what a build pays per file.  A small input, each command run
  // directly (no shell), many rounds.
  const std::string small = "small.c";
  {
    // A block of macros and the start of one of plain C, cut after a blank
    // line to about 1 KB.
    Rng rng;
    std::string text;
    MacroBlock(text, 0, rng);
    PlainBlock(text, 1, rng);
    text.resize(text.rfind("\n\n", 1024 - 2) + 2);
    WriteText(dir + "/" + small, text);
  }
  auto startupJob = [&](std::vector<std::string> argv) {
    return Job{std::move(argv), "", startupRuns, {}, {}};
  };
  Job zelSmall = startupJob({zel2c, small}), catSmall = startupJob({"cat", small}),
      trueSmall = startupJob({"true"});
  std::vector<Twin> startTwins;
  if (!reference.empty()) startTwins = {{"start-up", &zelSmall, WithReference(zelSmall, zel2c, reference)}};
  std::vector<Job *> startJobs{&zelSmall, &catSmall, &trueSmall};
  for (Twin &t : startTwins) startJobs.push_back(&t.reference);
  RunRounds(dir, startJobs);
  for (const Job *j : {&zelSmall, &catSmall, &trueSmall}) ok = ok && j->measure.ok;
  const std::size_t smallBytes = FileSize(dir + "/" + small);
  std::printf("start-up: a %zu-byte input, %d runs in rounds\n", smallBytes, startupRuns);
  std::printf("  %-22s %12s %12s %9s\n", "command", "median us", "best us", "peak MiB");
  for (const Job *j : {&zelSmall, &catSmall, &trueSmall})
    std::printf("  %-22s %12.0f %12.0f %9.2f\n",
                (j->argv[0] == zel2c ? std::string("zel2c") : j->argv[0]).c_str(),
                j->measure.seconds * 1e6, j->measure.best * 1e6, j->measure.peakKiB / 1024.0);
  const Ratio startCat = Faster(catSmall.measure, zelSmall.measure),
              startTrue = Faster(trueSmall.measure, zelSmall.measure);
  std::printf("  zel2c's time: %.2fx cat's (best %.2fx), %.2fx true's (best %.2fx)\n",
              startCat.median, startCat.best, startTrue.median, startTrue.best);
  PrintTwins(startTwins);
  std::printf("\n");
  std::filesystem::remove(dir + "/" + small);
  if (!keep) std::filesystem::remove(dir);

  // The targets, judged on the largest size; memory also on the smallest.
  const Figures &big = figures.rbegin()->second;
  auto line = [](const char *what, double value, double need, const char *unit) {
    std::printf("  %-46s %8.2f%s  %s\n", what, value, unit, value >= need ? "met" : "MISSED");
  };
  // A ratio of speeds, as best and median; the target is met by the median.
  auto ratioLine = [](const char *what, Ratio value, double need) {
    std::printf("  %-46s %8.2fx  %s  (best %.2fx)\n", what, value.median,
                value.median >= need ? "met" : "MISSED", value.best);
  };
  std::printf("targets at %ld MB\n", figures.rbegin()->first);
  line("plain C, x copy loop (>= 2)", big.plain / big.copy, 2, "x");
  line("plain C, x cat | cat (>= 0.5)", big.plain / big.cat, 0.5, "x");
  line("macro-dense C, x zel2c plain C (>= 0.5)", big.macros / big.plain, 0.5, "x");
  line("string form, x xxd -i (>= 20)", big.string / big.xxd, 20, "x");
  line("list form, x xxd -i (>= 5)", big.list / big.xxd, 5, "x");
  ratioLine("plain C, x newline scan (>= 0.78)", big.plainScan, 0.78);
  ratioLine("macro-dense C, x newline scan (>= 0.6)", big.macroScan, 0.6);
  ratioLine("string form, x newline scan (>= 0.67)", big.stringScan, 0.67);
  ratioLine("list form, x newline scan (>= 0.5)", big.listScan, 0.5);
  ratioLine("zel2c | cat, x cat | cat, plain C (>= 1)", big.pipe, 1);
  // A time ratio: zel2c's start-up against cat's, lower is better.
  std::printf("  %-46s %8.2fx  %s  (best %.2fx)\n", "start-up, time x cat's (<= 1)",
              startCat.median, startCat.median <= 1 ? "met" : "MISSED", startCat.best);
  double peak = big.peakKiB / 1024.0;
  std::printf("  %-46s %8.2f MiB  %s\n", "peak memory of zel2c (< 8 MiB)", peak,
              peak < 8 ? "met" : "MISSED");
  if (figures.size() > 1) {
    const Figures &small = figures.begin()->second;
    double diff = std::abs(big.peakKiB - small.peakKiB) / 1024.0;
    char what[80];
    std::snprintf(what, sizeof what, "peak memory, %ld MB vs %ld MB (within 1 MiB)",
                  figures.begin()->first, figures.rbegin()->first);
    std::printf("  %-46s %8.2f MiB  %s\n", what, diff, diff <= 1 ? "met" : "MISSED");
  }
  return ok ? 0 : 1;
}
