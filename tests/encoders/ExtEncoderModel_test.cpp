// The external encoder model: stored descriptions, argument templates, and
// the run over the track list, where no file name may change a command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

#include "ShellModelSupport.h"
#include "encoders/ExtEncoderModel.h"
#include "formats/M3UData.h"
#include "formats/M3UListBox.h"

using namespace brimla;
using namespace brimla::encoders;
using brimla::test::ReadFileBytes;
using brimla::test::ShellModelEnv;
using brimla::test::WriteFileBytes;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Written without the leading backslash that the model's SubKey carries; both spellings reach the
// same key.
const std::string kKey = "SOFTWARE\\Brimla\\Brimla MP3 Encoder\\External Encoder";

void AddTrack(formats::TM3uListBox& List, const std::string& Line, const std::string& Path) {
  formats::TM3UData entry("", "", Path, "", false, "", "", "", "", Line, false);
  List.Add(Line, entry);
}

} // namespace

TEST(ExtEncoderModel, TemplatesFillOnlyTheFirstPlaceholders) {
  struct Case {
    const char* Template;
    Args Want;
  };
  // The source holds a literal $2 and the target a literal $1, to prove that inserted text is not
  // scanned again: otherwise the $2 inside the source would take the place of the real one. A
  // digit after a placeholder stays text, so "$12" is the source followed by "2".
  const std::string src = "/in dir/a \"b\" $2.wav", dst = "/out/x $1.mp3";
  const Case cases[] = {
      {"-b 128 $1 $2", {"-b", "128", src, dst}},
      {"--quiet", {"--quiet"}},                // no placeholders: the same every time
      {"$1 $1 $2 $2", {src, "$1", dst, "$2"}}, // only the first of each
      {"$2 -i $1", {dst, "-i", src}},
      {"--io=$1,$2", {"--io=" + src + "," + dst}},
      {"\"$1\" '$2'", {src, "'" + dst + "'"}}, // quoting the template groups, nothing more
      {"$12", {src + "2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FillArgumentTemplate(c.Template, src, dst), c.Want) << c.Template;
  }
}

TEST(ExtEncoderModel, HistoriesJoinAndSplit) {
  EXPECT_EQ(JoinHistory({"a", "b c", ""}), "a\r\nb c\r\n");
  // Splitting drops empty lines, so the empty third entry joined above does not come back. A lone
  // \n or \r separates as well as the pair.
  EXPECT_EQ(SplitHistory("a\r\nb c\r\n"), (Args{"a", "b c"}));
  EXPECT_EQ(SplitHistory("a\nb\rc"), (Args{"a", "b", "c"}));
  EXPECT_TRUE(SplitHistory("").empty());
  // Over the limit the oldest lines go.
  const std::string big(40000, 'x');
  // The three lines with their separators need 40003 + 2 + 40000 + 2 + 3 = 80010 characters.
  // Dropping the oldest leaves 40005, which is kept whole: a line is removed entirely, not cut.
  EXPECT_EQ(JoinHistory({"old" + big, big, "new"}), big + "\r\nnew");
}

TEST(ExtEncoderModel, StoresDescriptionsByName) {
  ShellModelEnv env;
  auto& reg = env.Reg();
  {
    // This model lives in its own block, so what is read afterwards comes from the store and not
    // from its fields.
    TExtMP3EncoderModel m; // empty store: the fields' own defaults
    EXPECT_EQ(m.SubKey, "\\SOFTWARE\\Brimla\\Brimla MP3 Encoder\\External Encoder");
    EXPECT_EQ(m.dfsFileExtension, "wav");
    EXPECT_TRUE(m.rbBackground());
    EXPECT_EQ(m.RunMode(), kRunHidden);
    EXPECT_TRUE(m.NameItems.empty());

    m.dfsName = "Ogg";
    m.dfsProgram = "/usr/bin/oggenc";
    m.dfsArguments = "-q 5 $1 -o $2";
    m.dfsFileExtension = "ogg";
    m.SetRunRadio(kRunMinimized, true);
    m.lblReplaceSpacesClick();
    m.Save(m.SubKey);
    m.dfsName = "Lame";
    m.dfsProgram = "/usr/bin/lame";
    m.dfsArguments = "$1 $2";
    m.dfsFileExtension = "mp3";
    m.SetRunRadio(kRunNormal, true);
    m.Save(m.SubKey);
    m.Save(m.SubKey); // the histories take no line twice
  }
  EXPECT_EQ(reg.ReadString(kKey, "Name", ""), "Lame");
  EXPECT_EQ(reg.ReadString(kKey, "Program", ""), "/usr/bin/lame");
  EXPECT_EQ(reg.ReadString(kKey, "Argument", ""), "$1 $2");
  EXPECT_EQ(reg.ReadString(kKey, "FileExtension", ""), "mp3");
  // Each run mode has its own value and only the chosen one is 1. The default of -1 tells a
  // missing value from a stored 0.
  EXPECT_EQ(reg.ReadInteger(kKey, "rbBackground", -1), 0);
  EXPECT_EQ(reg.ReadInteger(kKey, "rbMinimized", -1), 0);
  EXPECT_EQ(reg.ReadInteger(kKey, "rbNormal", -1), 1);
  EXPECT_EQ(reg.ReadInteger(kKey, "ReplaceSpaces", -1), 1);
  EXPECT_EQ(reg.ReadString(kKey, "Names", ""), "Ogg\r\nLame");
  EXPECT_EQ(reg.ReadString(kKey, "Programs", ""), "/usr/bin/oggenc\r\n/usr/bin/lame");
  EXPECT_EQ(reg.ReadString(kKey, "Arguments", ""), "-q 5 $1 -o $2\r\n$1 $2");
  // The value names differ by place: the main key keeps the current arguments in "Argument" and
  // the history in "Arguments", while in a description's own key "Arguments" is the single line of
  // that encoder.
  EXPECT_EQ(reg.ReadString(kKey + "\\Ogg", "Program", ""), "/usr/bin/oggenc");
  EXPECT_EQ(reg.ReadString(kKey + "\\Ogg", "Arguments", ""), "-q 5 $1 -o $2");
  EXPECT_EQ(reg.ReadString(kKey + "\\Ogg", "Extension", ""), "ogg");

  TExtMP3EncoderModel m;
  EXPECT_EQ(m.dfsName, "Lame");
  EXPECT_EQ(m.dfsArguments, "$1 $2");
  EXPECT_EQ(m.RunMode(), kRunNormal);
  EXPECT_TRUE(m.cbReplaceSpaces);
  EXPECT_EQ(m.NameItems, (Args{"Ogg", "Lame"}));
  EXPECT_EQ(m.CommandTemplate(), "\"/usr/bin/lame\" $1 $2 ");
  // Picking another name brings its description.
  m.dfsName = "Ogg";
  // Setting dfsName alone changes no other field; this handler loads the description stored under
  // that name.
  m.dfsNameExtChange();
  EXPECT_EQ(m.ProgramFile(), "/usr/bin/oggenc");
  EXPECT_EQ(m.Arguments(), "-q 5 $1 -o $2");
  EXPECT_EQ(m.Extension(), "ogg");
  // A name without a description keeps the fields.
  m.dfsName = "Unknown";
  m.dfsNameExtChange();
  EXPECT_EQ(m.ProgramFile(), "/usr/bin/oggenc");

  // Without a name nothing lands in the main key's Arguments history.
  m.pbNewClick();
  EXPECT_EQ(m.dfsProgram, "");
  m.dfsArguments = "-x $1";
  m.Save(m.SubKey);
  // The history gains the new line at its end even without a name. What is not made is a
  // description key, so Ogg and Lame stay the only two.
  EXPECT_EQ(reg.ReadString(kKey, "Arguments", ""), "-q 5 $1 -o $2\r\n$1 $2\r\n-x $1");
  EXPECT_EQ(reg.SubKeyNames(kKey).size(), 2u);
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(ExtEncoderModel, OKNeedsAnExistingProgram) {
  ShellModelEnv env;
  TExtMP3EncoderModel m;
  m.OnError = [&](const std::string& Text) { env.Boxes.push_back(Text); };
  m.dfsName = "x";
  m.dfsProgram = env.Dir.File("missing");
  m.pbOKClick();
  EXPECT_FALSE(m.Accepted);
  EXPECT_EQ(env.Boxes, Args{"The external program \"" + m.dfsProgram +
                            "\" can't be found!\n\rTry searching for the program from your "
                            "application menu."});
  // The program is checked before anything is saved: a refused OK leaves the store untouched.
  EXPECT_FALSE(env.Reg().ValueExists(kKey, "Name"));

  // An empty file is enough: OK asks whether the program exists, not whether it can run.
  WriteFileBytes(m.dfsProgram, "");
  m.pbOKClick();
  EXPECT_TRUE(m.Accepted);
  EXPECT_EQ(env.Reg().ReadString(kKey, "Program", ""), m.dfsProgram);
  m.pbCancelClick();
  EXPECT_FALSE(m.Accepted);

  // A store that cannot be written: Save says which value failed.
  env.Boxes.clear();
  {
    WriteFileBytes(env.Dir.File("blocker"), "x");
    test::ScopedEnv broken("BRIMLA_REGISTRY", env.Dir.File("blocker/registry.reg"));
    // Reset makes the next access take the store named by the environment variable. It is called
    // again after the scope, so that later accesses do not stay on the store that cannot be
    // written.
    platform::Registry::Reset();
    m.pbSaveClick();
  }
  platform::Registry::Reset();
  // There is one message only: Save stops at the first value that fails, and that is Name.
  EXPECT_EQ(env.Boxes, Args{"Failed to set data for 'Name'"});
}

TEST(ExtEncoderModel, CommandsPerTrack) {
  ShellModelEnv env;
  TExtMP3EncoderModel m;
  m.dfsProgram = "/bin/enc";
  m.dfsArguments = "$1 $2";
  m.dfsFileExtension = "mp3";
  formats::TM3uListBox list;
  const std::string out = env.Dir.File("out");
  AddTrack(list, "/music/a.b.wav", "");
  AddTrack(list, "/a.wv", "");
  AddTrack(list, "/music/c.wav", env.Dir.File("new/folder"));
  TCommandList cmds = m.BuildCommands(list, out);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], (Args{"/bin/enc", "/music/a.b.wav", out + "/a.b.mp3"}));
  // A line of five characters yields no base name, so the target is just the folder, the dot and
  // the extension.
  EXPECT_EQ(cmds[1], (Args{"/bin/enc", "/a.wv", out + "/.mp3"}));
  EXPECT_EQ(cmds[2], (Args{"/bin/enc", "/music/c.wav", env.Dir.File("new/folder") + "/c.mp3"}));
  EXPECT_TRUE(std::filesystem::is_directory(env.Dir.File("new/folder")));

  m.dfsArguments = "--version";
  // Building commands leaves the tracks in the list, so the same list serves a second time.
  cmds = m.BuildCommands(list, out);
  EXPECT_EQ(cmds[0], cmds[2]);
  EXPECT_EQ(cmds[0], (Args{"/bin/enc", "--version"}));
}

TEST(ExtEncoderModelThreaded, FileNamesNeverChangeTheCommand) {
  ShellModelEnv env;
  const std::string log = env.Dir.File("argv.log");
  const std::string prog = env.Dir.File("enc prog");
  WriteFileBytes(prog,
                 "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; "
                 "done; } >> \"$ENC_LOG\"\n");
  ::chmod(prog.c_str(), 0755);
  // Must be set before StartRun, as the started script inherits it and finds its log there.
  test::ScopedEnv logEnv("ENC_LOG", log);

  const std::string in = env.Dir.File("in dir");
  std::filesystem::create_directories(in);
  // The names carry quotes, placeholders, command substitution and backslashes. The files need not
  // exist, because the script only logs its arguments.
  const Args names = {"a \"b\" c; rm -rf x.wav", "$2 $1 `id` $(id).wav",
                      "it's \\\" back\\\\slash.wav", "--help.wav"};
  formats::TM3uListBox list;
  for (const auto& n : names) {
    AddTrack(list, in + "/" + n, "");
  }
  AddTrack(list, "-o x.wav", ""); // relative, looks like an option
  TExtMP3EncoderModel m;
  m.OnError = [&](const std::string& Text) { env.Boxes.push_back(Text); };
  m.dfsProgram = prog;
  // The template makes four arguments: -b, "1 28" held together by its quotes, the source, and
  // --out= with the target. The argc=4 expected in the log shows that no file name added one.
  m.dfsArguments = "-b \"1 28\" $1 --out=$2";
  m.dfsFileExtension = "mp3";
  m.SetRunRadio(kRunMinimized, true);
  TExternalCommandRunner runner;
  const std::string out = env.Dir.File("out");
  ASSERT_TRUE(m.StartRun(list, out, runner));
  EXPECT_EQ(runner.RunMode, kRunMinimized);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_TRUE(runner.WaitUntilClosed(30s));
  EXPECT_EQ(runner.OverallProgress(), 100);

  std::string want;
  auto add = [&](const std::string& Source, const std::string& Base) {
    want += "argc=4\n[-b]\n[1 28]\n[" + Source + "]\n[--out=" + out + "/" + Base + ".mp3]\n";
  };
  add(in + "/" + names[0], "a \"b\" c; rm -rf x");
  add(in + "/" + names[1], "$2 $1 `id` $(id)");
  add(in + "/" + names[2], "it's \\\" back\\\\slash");
  add(in + "/" + names[3], "--help");
  // Only the source of the relative track gets "./"; in the target the name follows "--out=" and
  // the folder, so it cannot pass for an option.
  add("./-o x.wav", "-o x");
  EXPECT_EQ(ReadFileBytes(log), want);
  EXPECT_TRUE(env.Boxes.empty());

  // A missing program: the message, nothing runs, the list stays.
  AddTrack(list, in + "/z.wav", "");
  m.dfsProgram = env.Dir.File("gone");
  // A refused start keeps the list for another try, unlike the start above, which emptied it.
  EXPECT_FALSE(m.StartRun(list, out, runner));
  EXPECT_EQ(env.Boxes, Args{"The file \"" + m.dfsProgram +
                            "\" can't be found!\n\rPlease check the path and file name!"});
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(runner.Showing());
}
