#pragma once

namespace torvela::account {

// The cost of the bcrypt hash made for a new account.
inline constexpr int kNewAccountCost = 15;
// The cost of the bcrypt hash of a password changed in the profile.
inline constexpr int kPasswordCost = 12;

// The costs of the hashes the windows make, carried from where they are built. The defaults are
// the product's; tests lower them to bcrypt::kMinimumCost, so that a press does not spend seconds
// hashing. Whoever checks a hash reads the cost from it.
struct PasswordCosts {
    int newAccount = kNewAccountCost;
    int profileUpdate = kPasswordCost;
};

} // namespace torvela::account
