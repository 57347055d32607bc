/*
 * Takes the operating system's lock for an account and leaves a short JSON note in the lock file
 * about who has it. When the lock is refused as "locked", the note of the current holder is read
 * back to build the message; other failures pass through unchanged. The note is informative only:
 * ownership rests on the FileLock moved into the returned AccountLock.
 */
#include "util/AccountLock.h"

#include "util/Json.h"

#include <ctime>
#include <fstream>
#include <iterator>

namespace torvela {
namespace {

std::string startedAt() {
    const std::tm local = platform::localTime(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Who holds the lock, as its file says; empty when it says nothing readable.
std::string holderOf(const std::filesystem::path& file) {
    // The note is written only after the lock is taken, so a refused caller can arrive before it
    // is there. Parsing without exceptions turns empty or broken text into a value that is no
    // object, and the caller then says "otro programa".
    std::ifstream in(file, std::ios::binary);
    const Json who = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
    if (!who.is_object() || !who.contains("titular") || !who["titular"].is_string())
        return {};
    std::string text = who["titular"].get<std::string>();
    std::string details;
    if (who.contains("proceso") && who["proceso"].is_number_integer())
        details = "proceso " + std::to_string(who["proceso"].get<long long>());
    if (who.contains("desde") && who["desde"].is_string())
        details += (details.empty() ? "" : ", ") + std::string("desde ") + who["desde"].get<std::string>();
    if (!details.empty())
        text += " (" + details + ")";
    return text;
}

} // namespace

std::filesystem::path AccountLock::fileFor(const std::filesystem::path& dbFolder, long long account) {
    return dbFolder / (std::to_string(account) + ".lock");
}

Result<AccountLock> AccountLock::acquire(const std::filesystem::path& dbFolder, long long account,
                                         std::string_view holder) {
    const auto file = fileFor(dbFolder, account);
    auto lock = platform::FileLock::tryAcquire(file);
    if (!lock) {
        if (lock.error().code != "locked")
            return lock.error();
        std::string who = holderOf(file);
        return makeError("locked", "La cuenta " + std::to_string(account) + " está en uso por " +
                                       (who.empty() ? std::string("otro programa") : who) +
                                       ": espere a que termine.");
    }
    // These keys and kinds must match what holderOf reads: a process id that is not an integer
    // would be left out of the message.
    const Json who = {{"titular", std::string(holder)},
                      {"proceso", platform::currentProcessId()},
                      {"desde", startedAt()}};
    // Naming the holder helps the one refused; the lock holds without it.
    (void)lock->describe(who.dump());
    return AccountLock(std::move(lock).value());
}

} // namespace torvela
