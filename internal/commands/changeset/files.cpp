// `changeset files`: every file path of one version.

#include <algorithm>

#include "internal/cliio/cliio.h"
#include "internal/commands/changeset/commands.h"
#include "internal/commands/changeset/shared.h"
#include "internal/commands/kit/kit.h"

namespace commands::changeset {

using lib::base::Status;

namespace {

// Lists the file paths of one changeset version, sorted. Parsing the command line fills these two
// strings, and runFiles then opens the session, settles which version is meant, fetches the paths
// and gives kit::Emit both an object and a text printer. The printer writes one path per line and,
// when some name had to be shown in another form, ends with printQuotedNote, which reads
// filesProject again for its sample command.
std::string filesProject, filesVersion;

// A name in quotes is shown in escaped form, which names no file when
// pasted as it is: a shell that reads the escapes ($'...') passes the name.
void printQuotedNote(const std::string& changeset, const std::string& quoted) {
  std::string inner = quoted.substr(1, quoted.size() - 2);
  std::string escaped;
  // Inside $'...' a bare single quote would end the word, so it's becomes it\'s. The backslashes
  // already there are the escapes the shell is to read, and pass unchanged.
  for (char c : inner) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
  cliio::Stdout() << "\n";
  cliio::PrintMuted(
      "Names in double quotes are shown escaped (\\t a tab, \\xNN a byte that is not UTF-8);");
  cliio::PrintMuted(lib::base::Sprintf(
      "pass one as the bytes it stands for, in bash as $'...': corvane changeset cat %s $'%s' "
      "--project %s",
      changeset, escaped, filesProject));
}

Status runFiles(lib::cli::Command& cmd, const lib::cli::Args& args) {
  session s = TRY(kit::BeginOnProject(cmd.Ctx(), filesProject, kit::ForRead));
  const std::string& id = args[0];
  std::string version = TRY(resolveVersion(cmd, s.strell(), s.projectID, id, filesVersion));
  cliio::Progressf("Listing files at %s...", short_(version));
  std::vector<std::string> files =
      TRY(s.strell().ListChangesetFiles(cmd.Ctx(), s.projectID, version));
  // Sorted in place before the object is built, so both forms of output have the same order.
  std::sort(files.begin(), files.end());
  return kit::Emit(
      cliio::Object().Set("changesetId", id).Set("files", files).Set("version", version), [&] {
        std::ostream& out = cliio::Stdout();
        std::string quoted;
        for (const std::string& f : files) {
          std::string shown = shownName(f);
          // Only the first name whose shown form differs is kept, as the note's example; later
          // ones leave it alone.
          if (quoted.empty() && shown != f) quoted = shown;
          out << cliio::SafeLine(shown) << "\n";
        }
        out.flush();
        if (!quoted.empty()) printQuotedNote(id, quoted);
      });
}

}  // namespace

lib::cli::Command* newFilesCmd() {
  auto* c = new lib::cli::Command("files <changeset-id>", "List the files in a changeset version");
  c->long_ = R"(List every file path of a changeset version (the newest by default). Read one
file with 'changeset cat', all of them with 'changeset download'.)";
  c->example = "  corvane changeset files <changeset-id> --project <project-id>";
  c->args = lib::cli::ExactArgs(1);
  kit::RequiredProjectFlag(*c, &filesProject);
  c->Flags().StringVar(&filesVersion, "version", "",
                       "Version SHA, \"original\" or \"latest\" (default: the newest version)");
  c->run = runFiles;
  return c;
}

}  // namespace commands::changeset
