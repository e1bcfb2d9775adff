/*
 * Separates the rules for accounts and departments from the SQL behind them. ChartService holds a
 * ChartStore and hands it parameter structs or plain values, and ChartRepository implements the
 * interface with queries on a shared pool. Checks and defaults are settled before a call gets
 * here; the repository writes what it is given.
 */
#pragma once
// Data access of the chart of accounts and the departments; every method runs
// one statement on the pool, and every failure passes through MapErr.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounting/model.hpp"

namespace database {
// A forward declaration is enough because the pool is held through a shared_ptr; the repository's
// source includes the full database.hpp.
class Pool;
}

namespace accounting {

struct CreateAccountParams {
  std::string code;
  std::string name;
  std::string type;
  std::string normal_balance;
  bool is_postable = true;
  bool is_placeholder = false;
  bool is_active = true;
  std::optional<int64_t> parent_id;
};

// Has no code and no parent_id, so an update cannot change either. The other fields are written
// together, so one left at its default overwrites the stored value.
struct UpdateAccountParams {
  int64_t id = 0;
  std::string name;
  std::string type;
  std::string normal_balance;
  bool is_postable = true;
  bool is_placeholder = false;
  bool is_active = true;
};

class ChartStore {
 public:
  virtual ~ChartStore() = default;
  virtual Account CreateAccount(const CreateAccountParams& p) = 0;
  virtual Department CreateDepartment(const std::string& code, const std::string& name,
                                      bool is_active) = 0;
  // Ordered by code; an empty search is no filter.
  virtual std::vector<Account> ListAccounts(std::optional<bool> active,
                                            const std::string& search) = 0;
  virtual std::vector<Department> ListDepartments(std::optional<bool> active,
                                                  const std::string& search) = 0;
  // ErrNotFound when no row has the id.
  virtual Account UpdateAccount(const UpdateAccountParams& p) = 0;
  // Like UpdateAccount, ends in ErrNotFound when no row has the id.
  virtual Department UpdateDepartment(int64_t id, const std::string& name, bool is_active) = 0;
};

class ChartRepository : public ChartStore {
 public:
  explicit ChartRepository(std::shared_ptr<database::Pool> pool);

  Account CreateAccount(const CreateAccountParams& p) override;
  Department CreateDepartment(const std::string& code, const std::string& name,
                              bool is_active) override;
  std::vector<Account> ListAccounts(std::optional<bool> active,
                                    const std::string& search) override;
  std::vector<Department> ListDepartments(std::optional<bool> active,
                                          const std::string& search) override;
  Account UpdateAccount(const UpdateAccountParams& p) override;
  Department UpdateDepartment(int64_t id, const std::string& name, bool is_active) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace accounting
