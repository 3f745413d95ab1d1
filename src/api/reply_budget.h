#pragma once
// The memory that replies of the cloud service may take in the whole process, at once and in
// parallel: the bodies being received, the values read from them and the records kept from
// them while a caller holds them. Each user holds its share in a `Lease`, given back when the
// lease ends; a share that the budget cannot give fails the request that asked, so that a
// broken service, whatever it sends, cannot fill the memory.

#include <cstddef>

#include "core/json.h"

namespace api {

// Far above a real library's replies: a library of 80,000 plug-ins (eight times the largest
// real one) fits. What a library once rebuilt costs the process beyond its records (the cache
// file's text, the answer to the page) grows with it, so the budget is what keeps the whole
// within the 512 MiB above an idle copy that the process may take whatever the service sends.
inline constexpr std::size_t kReplyBudgetBytes = std::size_t{96} << 20;

// Bytes held from the process's reply budget.
class Lease final : public core::MemoryGauge {
 public:
  Lease() = default;
  ~Lease() override { release(); }
  Lease(Lease&& other) noexcept : held_(other.held_), refused_(other.refused_) { other.held_ = 0; }
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Takes `bytes` more; false, with nothing taken, when the budget has not that much left.
  bool take(std::size_t bytes) override;
  // Gives `bytes` of what it holds back (at most what it holds).
  void give_back(std::size_t bytes);
  // Gives everything back.
  void release();
  // Takes over what `other` holds.
  void join(Lease&& other);

  std::size_t held() const { return held_; }
  // Whether a take was refused.
  bool refused() const { return refused_; }

 private:
  std::size_t held_ = 0;
  bool refused_ = false;
};

// The bytes all leases hold now.
std::size_t reply_bytes_held();

}  // namespace api
