// nookery-admin entry: picks the subcommand and turns its failure into a message and status 1.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "admin/admin.hpp"

namespace {

// args is the exact number of arguments after the command name, not a minimum.
struct Command {
  const char* name;
  std::size_t args;
};
// A name added here also needs its own line in main: without one, st keeps its initial success
// value and the program ends with 0 having done nothing.
constexpr Command kCommands[] = {
    {"migrate", 0},  {"add-user", 1}, {"set-password", 1}, {"list-users", 0}, {"remove-user", 1},
    {"sign-out", 1}, {"backup", 1},   {"restore", 1},      {"setting", 1},    {"check", 0},
    {"tls", 2},
};

}  // namespace

int main(int argc, char** argv) {
  // Replaces any TZ from the caller, before a command runs, so local-time conversions in this
  // process give UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace nookery::admin;
  auto parsed = ParseArgs(argc, argv);
  if (parsed.exitCode) return *parsed.exitCode;
  const Options& o = parsed.options;

  const Command* cmd = nullptr;
  for (const auto& c : kCommands) {
    if (o.command == c.name) cmd = &c;
  }
  if (cmd == nullptr) {
    if (o.command.empty()) {
      std::fputs("nookery-admin: no command given\n", stderr);
    } else {
      std::fprintf(stderr, "nookery-admin: unknown command \"%s\"\n", o.command.c_str());
    }
    PrintUsage(false);
    return 2;
  }
  // The calls below rely on this count: "tls" with one argument ends here, so o.args[1] exists
  // when Tls is called.
  if (o.args.size() != cmd->args) {
    std::fprintf(stderr, "nookery-admin: %s takes %zu argument%s, got %zu\n", cmd->name, cmd->args,
                 cmd->args == 1 ? "" : "s", o.args.size());
    PrintUsage(false);
    return 2;
  }

  // 0: nothing found, 1: something found, 2: the check could not run.
  if (o.command == "check") {
    // Handled apart from the others because status 1 means findings here, so a failure needs 2.
    auto found = Check(o);
    if (!found) std::fprintf(stderr, "nookery-admin: %s\n", found.error().text().c_str());
    return found ? (*found ? 1 : 0) : 2;
  }

  nookery::Status st;
  // Empty for the commands that take no argument; they are not passed it.
  const std::string arg = o.args.empty() ? "" : o.args[0];
  // The names differ, so exactly one of these lines runs and st holds that command's result.
  if (o.command == "migrate") st = Migrate(o);
  if (o.command == "add-user") st = AddUser(o, arg);
  if (o.command == "set-password") st = SetPassword(o, arg);
  if (o.command == "list-users") st = ListUsers(o);
  if (o.command == "remove-user") st = RemoveUser(o, arg);
  if (o.command == "sign-out") st = SignOut(o, arg);
  if (o.command == "backup") st = Backup(o, arg);
  if (o.command == "restore") st = Restore(o, arg);
  if (o.command == "setting") st = Setting(o, arg);
  if (o.command == "tls") st = Tls(o, arg, o.args[1]);
  if (!st) {
    std::fprintf(stderr, "nookery-admin: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
