#pragma once

#include <optional>
#include <string>

namespace ovra::testing {

// One environment variable changed for the lifetime of the object, then put back as it was
// (unset again when it was unset).  The process environment is shared: tests that use this
// must not run threads that read it meanwhile.
class ScopedEnvironmentVariable {
 public:
  // Sets `name` to `value`; without a value, unsets it.
  explicit ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value = std::nullopt);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  // Changes the variable again; the destructor still restores the value from before the object.
  void set(const std::string& value) const;
  void unset() const;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace ovra::testing
