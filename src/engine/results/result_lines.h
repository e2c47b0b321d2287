#pragma once
// The warning or the error lines of a run's result: first the lines of the
// audit entries the result covers, made from its snapshot of the log when
// they are first read, then the lines added to it. How many lines the
// entries give is known when the result is built, so counting them makes
// nothing.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/audit_log.h"
#include "core/sync/once_flag.h"

namespace qel {

class ResultLines {
 public:
  // Appends the lines of `entries` to `out`.
  using Make = void (*)(const AuditLog& entries, std::vector<std::string>& out);
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  ResultLines() = default;
  // `make` gives `made` lines for `entries`.
  ResultLines(std::shared_ptr<const AuditLog> entries, Make make, std::size_t made);

  std::size_t size() const { return made_ + added_.size(); }
  bool empty() const { return size() == 0; }

  // Every line, made on the first call.
  const std::vector<std::string>& lines() const;
  const std::string& operator[](std::size_t i) const { return lines()[i]; }
  const std::string& at(std::size_t i) const { return lines().at(i); }
  const std::string& back() const { return lines().back(); }
  const_iterator begin() const { return lines().begin(); }
  const_iterator end() const { return lines().end(); }

  // Adds a line after the others. A failure leaves the lines as they were.
  void push_back(std::string line);

  friend bool operator==(const ResultLines& a, const std::vector<std::string>& b) {
    return a.lines() == b;
  }
  friend bool operator==(const ResultLines& a, const ResultLines& b) {
    return a.lines() == b.lines();
  }

 private:
  // The lines once made; copies of a result share them.
  struct Made {
    OnceFlag once;
    std::vector<std::string> lines;
  };

  std::shared_ptr<const AuditLog> entries_;
  Make make_ = nullptr;
  std::size_t made_ = 0;
  std::vector<std::string> added_;
  std::shared_ptr<Made> all_ = std::make_shared<Made>();
};

}  // namespace qel
