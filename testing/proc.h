// The processes of this machine as /proc shows them, for tests and
// benchmarks that look for browsers left behind, a browser's children or its
// memory. Processes come and go while we look: a file that cannot be read
// reads "", a process that ended is left out, nothing throws.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::testing {

// The whole of a small file such as /proc/<pid>/stat; "" when it cannot be
// read.
inline std::string ReadProcFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

struct Process {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  unsigned long long start = 0;  // clock ticks after boot
  unsigned long long cpu = 0;    // user and system time so far, clock ticks
  std::string cmdline;           // arguments separated by NUL bytes
};

// Every process that runs (zombies left out).
inline std::vector<Process> Processes() {
  std::vector<Process> all;
  DIR* d = opendir("/proc");
  if (!d) return all;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string dir = "/proc/" + name;
    const std::string st = ReadProcFile(dir + "/stat");
    // The name in parentheses may hold anything; the fields follow its end.
    size_t close = st.rfind(')');
    if (close == std::string::npos) continue;
    Process p;
    p.pid = static_cast<pid_t>(std::atoi(name.c_str()));
    char state = 0;
    int ppid = 0, pgrp = 0;
    unsigned long long start = 0, utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice threads itrealvalue starttime
    if (std::sscanf(st.c_str() + close + 1,
                    " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu", &state,
                    &ppid, &pgrp, &utime, &stime, &start) != 6 ||
        state == 'Z') {
      continue;
    }
    p.ppid = ppid;
    p.pgrp = pgrp;
    p.start = start;
    p.cpu = utime + stime;
    p.cmdline = ReadProcFile(dir + "/cmdline");
    all.push_back(std::move(p));
  }
  closedir(d);
  return all;
}

// root and every process below it, found through their parents; empty
// when root has ended.
inline std::vector<pid_t> ProcessTree(pid_t root) {
  const std::vector<Process> all = Processes();
  std::vector<pid_t> tree;
  for (const Process& p : all) {
    if (p.pid == root) tree.push_back(root);
  }
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const Process& p : all) {
      if (p.ppid == tree[i]) tree.push_back(p.pid);
    }
  }
  return tree;
}

}  // namespace velmora::testing
