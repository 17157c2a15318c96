// A second process for the registry tests: it writes, reads or opens keys of the prefix
// in $KORDLLS_PREFIX and says on stdout what happened, one line per step.
//
//   registry_helper write PATH NAME FIRST COUNT   values NAME<i> = i, i from FIRST; COUNT 0
//                                                 writes until killed; prints i once acknowledged
//   registry_helper same PATH NAME TAG COUNT      the one value NAME, COUNT times TAG*1000000+i
//   registry_helper read PATH NAME                prints the DWORD value, or "error <code>"
//   registry_helper open PATH                     prints the result of opening for all access
//   registry_helper change PATH OP NAME           OP: setvalue (REG_BINARY, "NAME elsewhere"),
//                                                 deletevalue, createkey or deletekey NAME;
//                                                 prints the result
//   registry_helper follow PATH FIFO              answers the commands of FIFO, one a line:
//       q NAME     "<rc> <value> <rc> <value>": the DWORD NAME through the handle it keeps,
//                  then through a fresh open
//       w NAME N   "<rc>": sets NAME = N through the kept handle
//       d NAME     "<rc>": deletes NAME through the kept handle
//       reopen     "<rc>": opens PATH again as the kept handle
//   registry_helper crash PATH SEED               writes the values Crash and Other of PATH,
//                                                 printing each round, until it kills itself at
//                                                 a point SEED picks: a write of the store, or
//                                                 between a commit and its settle (it then
//                                                 prints "at settle" first)
//   registry_helper held PATH NAME VALUE FIFO     sets NAME = VALUE in a transaction held after
//                                                 its change ("writing") until a line comes on
//                                                 FIFO, then commits
//   registry_helper stress PATH SLOT LAST...      one thread per LAST (the value it last reported)
//                                                 until killed: each round creates PATH, sets
//                                                 S<SLOT>T<t> = last + 1, reads it back and
//                                                 reads S<1-SLOT>T<t>; prints "<t> <value>"
//                                                 for the value found first and each one
//                                                 written, or "error <step> <code or value>"
//                                                 for a failed call, a lost or a stale value
//   registry_helper readable PATH WHO             sets PATH's access list: everyone may only read
//                                                 (WHO "readers") or do everything ("everyone")
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "win32/core/system_calls.h"
#include "win32/registry.h"
#include "win32/registry/database.h"
#include "win32/registry/key_session.h"
#include "win32/security.h"

namespace {

HKEY createKey(const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        std::printf("error %d\n", rc);
        std::exit(1);
    }
    return key;
}

int writeValues(const char* path, const char* name, DWORD first, DWORD count) {
    HKEY key = createKey(path);
    for (DWORD i = first; count == 0 || i < first + count; ++i) {
        const std::string valueName = name + std::to_string(i);
        // Sizes vary, so that pages split and the log grows in uneven steps.
        std::string data(sizeof(DWORD) + i % 300, static_cast<char>('a' + i % 26));
        std::memcpy(data.data(), &i, sizeof i);
        const LONG rc = RegSetValueExA(key, valueName.c_str(), 0, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
        if (rc != ERROR_SUCCESS) {
            std::printf("error %d\n", rc);
            return 1;
        }
        std::printf("%u\n", i);
        std::fflush(stdout);
    }
    RegCloseKey(key);
    return 0;
}

int writeSame(const char* path, const char* name, DWORD tag, DWORD count) {
    HKEY key = createKey(path);
    for (DWORD i = 0; i < count; ++i) {
        const DWORD value = tag * 1000000 + i;
        const LONG rc = RegSetValueExA(key, name, 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof value);
        if (rc != ERROR_SUCCESS) {
            std::printf("error %d\n", rc);
            return 1;
        }
    }
    std::printf("done\n");
    RegCloseKey(key);
    return 0;
}

int readValue(const char* path, const char* name) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    DWORD value = 0;
    DWORD size = sizeof value;
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    }
    if (rc != ERROR_SUCCESS) {
        std::printf("error %d\n", rc);
        return 1;
    }
    std::printf("%u\n", value);
    return 0;
}

int openKey(const char* path) {
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key);
    std::printf("%d\n", rc);
    return 0;
}

DWORD queryNumber(HKEY key, const char* name, LONG* rc) {
    DWORD value = 0;
    DWORD size = sizeof value;
    *rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
}

int follow(const char* path, const char* fifo) {
    FILE* commands = std::fopen(fifo, "r");
    HKEY kept = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &kept);
    if (commands == nullptr || rc != ERROR_SUCCESS) {
        std::printf("error %d\n", rc);
        return 1;
    }
    char line[256];
    char name[128];
    unsigned number = 0;
    while (std::fgets(line, sizeof line, commands) != nullptr) {
        if (std::sscanf(line, "q %127s", name) == 1) {
            const DWORD keptValue = queryNumber(kept, name, &rc);
            HKEY fresh = nullptr;
            LONG freshRc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &fresh);
            DWORD freshValue = 0;
            if (freshRc == ERROR_SUCCESS) {
                freshValue = queryNumber(fresh, name, &freshRc);
                RegCloseKey(fresh);
            }
            std::printf("%d %u %d %u\n", rc, keptValue, freshRc, freshValue);
        } else if (std::sscanf(line, "w %127s %u", name, &number) == 2) {
            const DWORD value = number;
            std::printf("%d\n", RegSetValueExA(kept, name, 0, REG_DWORD,
                                               reinterpret_cast<const BYTE*>(&value), 4));
        } else if (std::sscanf(line, "d %127s", name) == 1) {
            std::printf("%d\n", RegDeleteValueA(kept, name));
        } else if (std::strncmp(line, "reopen", 6) == 0) {
            RegCloseKey(kept);
            std::printf("%d\n", RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &kept));
        } else {
            std::printf("unknown command %s", line);
        }
        std::fflush(stdout);
    }
    return 0;
}

// The store's writes (SQLite's pwrite) count down to the one that kills the process, before
// it or just after it.
unsigned long gWritesLeft = 0;
bool gKillAfterWrite = false;

ssize_t killingPWrite(int fd, const void* data, size_t size, off_t offset) {
    if (--gWritesLeft != 0) {
        return ::pwrite(fd, data, size, offset);
    }
    if (gKillAfterWrite) {
        ::pwrite(fd, data, size, offset);
    }
    raise(SIGKILL);
    return -1;
}

// Sets name = value as RegSetValueExA does, up to its commit: the store stays locked and
// the transaction open for the caller to end.
kordlls::registry::Store& setUncommitted(HKEY key, const char* name, DWORD value) {
    using namespace kordlls::registry;
    Store::Lock().lock();
    LONG error = ERROR_SUCCESS;
    Store* store = OpenStore(&error);
    const auto open = kordlls::handles::Find<OpenKey>(key, kordlls::handles::Kind::Key);
    if (store == nullptr || open == nullptr || store->Begin() != ERROR_SUCCESS) {
        std::printf("error %d\n", error);
        std::exit(1);
    }
    KeyStore keys(*store);
    if (keys.SetValue(open->id, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
        ERROR_SUCCESS) {
        std::printf("error set\n");
        std::exit(1);
    }
    return *store;
}

// Dies once the commit is done, before the marks of the change counters are settled.
void commitAndDieBeforeSettling(HKEY key, DWORD value) {
    if (setUncommitted(key, "Crash", value).Exec("COMMIT") != ERROR_SUCCESS) {
        std::printf("error commit\n");
        std::exit(1);
    }
    raise(SIGKILL);
}

// A write held between its first change and its commit until a line comes on fifo, so
// that the other process reads while it is under way.
int heldWrite(const char* path, const char* name, DWORD value, const char* fifo) {
    HKEY key = createKey(path);
    kordlls::registry::Store& store = setUncommitted(key, name, value);
    std::printf("writing\n");
    std::fflush(stdout);
    FILE* go = std::fopen(fifo, "r");
    char line[16];
    if (go == nullptr || std::fgets(line, sizeof line, go) == nullptr) {
        std::printf("error go\n");
        std::exit(1);
    }
    std::fclose(go);
    const LONG rc = store.End(ERROR_SUCCESS);
    kordlls::registry::Store::Lock().unlock();
    std::printf("%d\n", rc);
    RegCloseKey(key);
    return 0;
}

int crash(const char* path, unsigned long seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    HKEY key = createKey(path);
    const bool atSettle = random() % 3 == 0;
    const auto settleRound = static_cast<DWORD>(1 + random() % 40);
    if (atSettle) {
        std::printf("at settle\n");
    } else {
        gWritesLeft = 1 + random() % 400;
        gKillAfterWrite = random() % 2 == 0;
        kordlls::os::SetSystemCall("pwrite", reinterpret_cast<void*>(&killingPWrite));
    }
    std::fflush(stdout);
    for (DWORD i = 1;; ++i) {
        if (atSettle && i == settleRound) {
            commitAndDieBeforeSettling(key, i);
        }
        LONG rc = RegSetValueExA(key, "Crash", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        if (rc == ERROR_SUCCESS) {
            rc = i % 5 == 0 ? RegDeleteValueA(key, "Other")
                            : RegSetValueExA(key, "Other", 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&i), 4);
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            std::printf("error %d\n", rc);
            return 1;
        }
        std::printf("%u\n", i);
        std::fflush(stdout);
    }
}

// One line of the stress mode, whole even when threads print at once; the process ends
// after an error, since the test fails on it anyway.
void stressReport(bool failed, const std::string& text) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::printf("%s%s\n", failed ? "error " : "", text.c_str());
    std::fflush(stdout);
    if (failed) {
        _exit(1);
    }
}

// A DWORD value through key: *found false when it is missing.
LONG stressRead(HKEY key, const std::string& name, DWORD* value, bool* found) {
    DWORD size = sizeof *value;
    const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(value), &size);
    *found = rc == ERROR_SUCCESS;
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

void stressThread(const char* path, DWORD slot, size_t thread, DWORD reported) {
    const std::string tag = " " + std::to_string(thread);
    const std::string mine = "S" + std::to_string(slot) + "T" + std::to_string(thread);
    const std::string peer = "S" + std::to_string(1 - slot) + "T" + std::to_string(thread);
    const auto check = [&tag](bool ok, const char* step, DWORD what) {
        if (!ok) {
            stressReport(true, step + tag + " " + std::to_string(what));
        }
    };
    DWORD value = 0;
    DWORD peerSeen = 0;
    for (bool first = true;; first = false) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr);
        check(rc == ERROR_SUCCESS, first ? "first-create" : "create", static_cast<DWORD>(rc));
        DWORD read = 0;
        bool found = false;
        if (first) {
            // What the process before this one reported is there; the write it was killed in
            // may have committed too.
            rc = stressRead(key, mine, &read, &found);
            check(rc == ERROR_SUCCESS, "first-query", static_cast<DWORD>(rc));
            check(found ? read == reported || read == reported + 1 : reported == 0, "lost",
                  found ? read : 0);
            value = read;
            if (found) {
                // Reported again, so that a write cut off by the next kill is one further on.
                stressReport(false, std::to_string(thread) + " " + std::to_string(value));
            }
        }
        ++value;
        rc = RegSetValueExA(key, mine.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
        check(rc == ERROR_SUCCESS, "set", static_cast<DWORD>(rc));
        rc = stressRead(key, mine, &read, &found);
        check(rc == ERROR_SUCCESS, "query", static_cast<DWORD>(rc));
        check(found && read == value, "stale-own", read);
        // The peer's value only grows: one read older than the one before is stale.
        rc = stressRead(key, peer, &read, &found);
        check(rc == ERROR_SUCCESS, "peer-query", static_cast<DWORD>(rc));
        check(found ? read >= peerSeen : peerSeen == 0, "stale-peer", read);
        peerSeen = found ? read : 0;
        check(RegCloseKey(key) == ERROR_SUCCESS, "close", 0);
        stressReport(false, std::to_string(thread) + " " + std::to_string(value));
    }
}

int stress(const char* path, DWORD slot, const std::vector<DWORD>& reported) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < reported.size(); ++t) {
        threads.emplace_back(stressThread, path, slot, t, reported[t]);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

// PATH's access list: Everyone may read, or do everything.
int readable(const char* path, const std::string& who) {
    // The owner may always change the list, whatever it says.
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC, &key);
    if (opened != ERROR_SUCCESS) {
        std::printf("error %d\n", opened);
        return 1;
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    alignas(8) BYTE block[256];
    auto* acl = reinterpret_cast<PACL>(block);
    SECURITY_DESCRIPTOR sd;
    const bool built =
        AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
        InitializeAcl(acl, sizeof block, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, who == "readers" ? KEY_READ : KEY_ALL_ACCESS,
                            everyone) &&
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    std::printf("%d\n", built ? RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) : -1);
    FreeSid(everyone);
    RegCloseKey(key);
    return 0;
}

// For a store this user may only read: the open of path for reading, then a create of a
// key below it.
int readOnly(const char* path) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    RegCloseKey(key);
    HKEY made = nullptr;
    const LONG created = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(path) + "\\New").c_str(),
                                         0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
    RegCloseKey(made);
    std::printf("%d %d\n", opened, created);
    return 0;
}

int change(const char* path, const std::string& op, const char* name) {
    HKEY key = createKey(path);
    LONG rc = ERROR_INVALID_PARAMETER;
    if (op == "setvalue") {
        const std::string data = std::string(name) + " elsewhere";
        rc = RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    } else if (op == "deletevalue") {
        rc = RegDeleteValueA(key, name);
    } else if (op == "createkey") {
        HKEY made = nullptr;
        rc = RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
        RegCloseKey(made);
    } else if (op == "deletekey") {
        rc = RegDeleteKeyA(key, name);
    }
    RegCloseKey(key);
    std::printf("%d\n", rc);
    return 0;
}

}  // namespace

// A count or value of the command line, as the tests give them.
DWORD number(const char* text) {
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 6) {
        return writeValues(argv[2], argv[3], number(argv[4]), number(argv[5]));
    }
    if (mode == "same" && argc == 6) {
        return writeSame(argv[2], argv[3], number(argv[4]), number(argv[5]));
    }
    if (mode == "read" && argc == 4) {
        return readValue(argv[2], argv[3]);
    }
    if (mode == "open" && argc == 3) {
        return openKey(argv[2]);
    }
    if (mode == "readonly" && argc == 3) {
        return readOnly(argv[2]);
    }
    if (mode == "change" && argc == 5) {
        return change(argv[2], argv[3], argv[4]);
    }
    if (mode == "follow" && argc == 4) {
        return follow(argv[2], argv[3]);
    }
    if (mode == "crash" && argc == 4) {
        return crash(argv[2], std::strtoul(argv[3], nullptr, 10));
    }
    if (mode == "held" && argc == 6) {
        return heldWrite(argv[2], argv[3], number(argv[4]), argv[5]);
    }
    if (mode == "stress" && argc > 4) {
        std::vector<DWORD> reported;
        for (int i = 4; i < argc; ++i) {
            reported.push_back(number(argv[i]));
        }
        return stress(argv[2], number(argv[3]), reported);
    }
    if (mode == "readable" && argc == 4) {
        return readable(argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: registry_helper "
                 "write|same|read|open|readonly|change|follow|crash|held|stress|readable "
                 "...\n");
    return 2;
}
