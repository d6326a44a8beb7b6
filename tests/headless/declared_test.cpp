// A set made to stand at a declared speed against its originals, as configuration management
// runs it on every server again and again: only what differs is converted, always from the
// originals, and the result is one JSON object.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "host.h"
#include "modLocalize.h"
#include "velmora_process.h"

namespace {

std::string T(int id) { return mymyLoadString(id); }

class DeclaredSpeedTest : public HostTest {
 protected:
  // Runs before each test, so a test may convert, replace or add prompts without affecting the
  // next one.
  void SetUp() override {
    HostTest::SetUp();
    fs::copy_file(VELMORA_EXE, bin_ / "Velmora");
    int samples = 6000;
    // One prompt lies in a subfolder, so the tests also show that a run reaches below the top of
    // the set.
    for (const char* name : {"a.wav", "b.wav", "sub/c.wav"}) {
      fs::create_directories((PromptDir("ENU") / name).parent_path());
      // The step is added before the write, so the prompts get 7500, 9000 and 10500 samples. With
      // no two alike in length, one prompt's conversion cannot pass for another's.
      WritePrompt(PromptDir("ENU") / name, samples += 1500);
      originals_[name] = ReadFile(PromptDir("ENU") / name);
    }
  }

  // Output goes to two fixed files under root_, which is why the snapshots in the --check test
  // leave out files named stdout and stderr.
  Outcome Run(std::vector<std::string> args) {
    Launch l;
    l.argv = {(bin_ / "Velmora").string()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.out = root_ / "stdout";
    l.err = root_ / "stderr";
    return FinishProcess(StartProcess(l), l);
  }
  // `more` goes at the end, so Declare(120, {"--check"}) differs from Declare(120) by its last
  // argument alone.
  std::vector<std::string> Declare(int speed, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--batch",          "--language", "ENU",    "--speed", std::to_string(speed),
                                  "--from-originals", "--backup",   Backup(), "--yes",   "--json"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Text that does not parse fails the test here, but the caller goes on with an empty object,
  // whose members read as false, 0 or an empty list. Parsing the whole of standard output also
  // shows that nothing was printed around the object.
  QJsonObject Json(const Outcome& r) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    return doc.object();
  }
  // Folders are dropped, so sub/c.wav is expected as c.wav, and sorting makes the order of the
  // program's list irrelevant. A missing key gives an empty list, the same as an empty array.
  static std::vector<std::string> Names(const QJsonObject& o, const char* key) {
    std::vector<std::string> names;
    for (const auto& v : o[key].toArray()) names.push_back(fs::path(v.toString().toStdString()).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the converter makes of `bytes` at `speed`, run by hand.
  std::string Converted(const std::string& bytes, int speed) {
    const fs::path in = root_ / "direct-in.wav", out = root_ / "direct-out.wav";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the converter opens it.
    std::ofstream(in, std::ios::binary) << bytes;
    Launch l;
    l.argv = {(bin_ / "sonvert").string(), in.string(), out.string(), "-speed:" + std::to_string(speed),
              "-tsm:ritmo.dll"};
    l.out = root_ / "sonvert.out";
    l.err = root_ / "sonvert.err";
    // ASSERT_EQ needs a function that returns void, so a failed conversion is recorded and the
    // output is read all the same.
    EXPECT_EQ(FinishProcess(StartProcess(l), l).status, 0);
    return ReadFile(out);
  }
  // Reads the names held in originals_ and no others, so the result can be compared directly with
  // that map. An extra file in the set would go unnoticed here.
  std::map<std::string, std::string> Prompts() {
    std::map<std::string, std::string> m;
    for (const auto& [name, bytes] : originals_) m[name] = ReadFile(PromptDir("ENU") / name);
    return m;
  }
  std::string Backup() const { return (root_ / "backup").string(); }

  // Keyed by the path below the ENU folder. A test that records a prompt anew or adds one must
  // update this map, because the expected conversions are made from it.
  std::map<std::string, std::string> originals_;
  HeadlessEnvironment environment_;
};

TEST_F(DeclaredSpeedTest, EveryRunStartsFromTheOriginalsAndASecondRunChangesNothing) {
  // 120: the originals are backed up first, then each converted once.
  Outcome r = Run(Declare(120));
  ASSERT_EQ(r.status, 0) << r.err;
  QJsonObject o = Json(r);
  EXPECT_EQ(Names(o, "converted"), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_TRUE(o["changed"].toBool());
  EXPECT_EQ(o["speed_before"].toInt(), 100);
  EXPECT_EQ(o["speed_after"].toInt(), 120);
  // At 120 percent a prompt lasts 1/1.2 of its time: 6 seconds would become 5.
  EXPECT_NEAR(o["seconds_after"].toDouble(), o["seconds_before"].toDouble() / 1.2, 0.01);
  // Compared inside EXPECT_TRUE, so a mismatch prints the prompt's name and not two whole audio
  // files.
  for (const auto& [name, bytes] : originals_)
    EXPECT_TRUE(ReadFile(PromptDir("ENU") / name) == Converted(bytes, 120)) << name;
  EXPECT_TRUE(fs::is_regular_file(o["log"].toString().toStdString()));

  // The same again: nothing to do, said so, exit 0, no log.
  const auto before = Prompts();
  r = Run(Declare(120));
  EXPECT_EQ(r.status, 0) << r.err;
  o = Json(r);
  EXPECT_FALSE(o["changed"].toBool());
  EXPECT_TRUE(Names(o, "converted").empty());
  EXPECT_EQ(Names(o, "unchanged").size(), 3u);
  EXPECT_EQ(o["speed_before"].toInt(), 120);
  EXPECT_TRUE(o["log"].isNull());
  // The message is looked for on standard error, since standard output has to stay pure JSON.
  EXPECT_NE(r.err.find(T(74)), std::string::npos) << r.err;
  EXPECT_TRUE(Prompts() == before);

  // 90 after 120: the bytes of a direct 90 % conversion of the originals.
  r = Run(Declare(90));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r)["speed_before"].toInt(), 120);
  for (const auto& [name, bytes] : originals_)
    EXPECT_TRUE(ReadFile(PromptDir("ENU") / name) == Converted(bytes, 90)) << name;

  // 100: the originals back, byte for byte.
  r = Run(Declare(100));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Prompts() == originals_);
  EXPECT_EQ(Json(r)["speed_after"].toInt(), 100);
  EXPECT_FALSE(fs::exists(PromptDir("ENU") / ".Velmora-run-in-progress"));
}

TEST_F(DeclaredSpeedTest, PromptsAddedOrRecordedAnewBecomeOriginals) {
  ASSERT_EQ(Run(Declare(120)).status, 0);
  // Saved now because the map entry is replaced below, and the old bytes are needed for the search
  // in the backup.
  const std::string oldA = originals_["a.wav"];
  // Someone records a.wav anew and adds d.wav.
  WritePrompt(PromptDir("ENU") / "a.wav", 5000);
  WritePrompt(PromptDir("ENU") / "d.wav", 5500);
  originals_["a.wav"] = ReadFile(PromptDir("ENU") / "a.wav");
  originals_["d.wav"] = ReadFile(PromptDir("ENU") / "d.wav");
  const Outcome r = Run(Declare(120));
  ASSERT_EQ(r.status, 0) << r.err;
  const QJsonObject o = Json(r);
  // b.wav and c.wav already stand at 120 and have not changed, so they must not be converted
  // again.
  EXPECT_EQ(Names(o, "converted"), (std::vector<std::string>{"a.wav", "d.wav"}));
  EXPECT_EQ(Names(o, "recorded_anew"), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(Names(o, "added"), std::vector<std::string>{"d.wav"});
  EXPECT_TRUE(o["speed_before"].isNull());  // the new ones stood at no known speed
  for (const auto& [name, bytes] : originals_)
    EXPECT_TRUE(ReadFile(PromptDir("ENU") / name) == Converted(bytes, 120)) << name;
  // The new originals are in the backup; the old a.wav is kept beside it, not overwritten.
  EXPECT_TRUE(ReadFile(root_ / "backup" / "ENU" / "a.wav") == originals_["a.wav"]);
  EXPECT_TRUE(ReadFile(root_ / "backup" / "ENU" / "d.wav") == originals_["d.wav"]);
  bool kept = false;
  // The search goes by content, so the old copy may have any name or depth in this folder. If the
  // folder is missing the iterator throws, which fails the test too.
  for (const auto& e : fs::recursive_directory_iterator(root_ / "backup" / "ENU.Velmora-replaced"))
    kept |= e.is_regular_file() && ReadFile(e.path()) == oldA;
  EXPECT_TRUE(kept);
  // And the originals come back whole, the new ones among them.
  ASSERT_EQ(Run(Declare(100)).status, 0);
  EXPECT_TRUE(Prompts() == originals_);
  // A plain restore of that backup puts the same originals back.
  ASSERT_EQ(Run(Declare(120)).status, 0);
  const Outcome restore = Run({"--batch", "--restore", "--backup", Backup(), "--yes"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_TRUE(Prompts() == originals_);
}

// A prompt the run could not convert stays where it stood: the next run converts it.
TEST_F(DeclaredSpeedTest, PromptThatFailedIsConvertedByTheNextRun) {
  ASSERT_EQ(Run(Declare(120)).status, 0);
  // Kept outside the program folder so that the second run can have the shipped script back.
  const fs::path shipped = root_ / "wavspeed.bat";
  fs::copy_file(bin_ / "wavspeed.bat", shipped);
  fs::remove(bin_ / "wavspeed.bat");
  std::ofstream(bin_ / "wavspeed.bat") << "#!/bin/sh\ncase \"$1\" in */a.wav) exit 1;; esac\nexec '"
                                       << (bin_ / "sonvert").string() << "' \"$@\"\n";
  // A file made by ofstream is not executable, so without this the script could not start for any
  // prompt.
  fs::permissions(bin_ / "wavspeed.bat", fs::perms::owner_all);
  Outcome r = Run(Declare(90));
  // Status 1 means the run went through with failures. b.wav and c.wav now stand at 90, while
  // a.wav is still at 120.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Names(Json(r), "failed"), std::vector<std::string>{"a.wav"});
  fs::remove(bin_ / "wavspeed.bat");
  fs::copy_file(shipped, bin_ / "wavspeed.bat");
  r = Run(Declare(90));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(Json(r), "converted"), std::vector<std::string>{"a.wav"});
  for (const auto& [name, bytes] : originals_)
    EXPECT_TRUE(ReadFile(PromptDir("ENU") / name) == Converted(bytes, 90)) << name;
}

TEST_F(DeclaredSpeedTest, CheckChangesNothingAndForetellsTheNextRun) {
  struct Case {
    const char* what;
    std::function<void()> before;
    int speed;
  };
  // The order matters: the real run that ends each round leaves the state the next case starts
  // from. The second case finds 120 because the first one set it.
  const Case cases[] = {
      {"no backup yet", [] {}, 120},
      {"at 120 already", [] {}, 120},
      {"from 120 to 90", [] {}, 90},
      {"a prompt recorded anew", [&] { WritePrompt(PromptDir("ENU") / "b.wav", 4321); }, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before the snapshot, so the case's own change is not mistaken for one made by --check.
    c.before();
    std::map<fs::path, std::string> everything;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file() && e.path().filename() != "stdout" && e.path().filename() != "stderr")
        everything[e.path()] = ReadFile(e.path());
    const Outcome check = Run(Declare(c.speed, {"--check"}));
    ASSERT_EQ(check.status, 0) << check.err;
    const QJsonObject predicted = Json(check);
    EXPECT_TRUE(predicted["check"].toBool());
    // Not a byte of the host, the backup, the settings or the logs changed.
    std::map<fs::path, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file() && e.path().filename() != "stdout" && e.path().filename() != "stderr")
        after[e.path()] = ReadFile(e.path());
    EXPECT_TRUE(after == everything);
    const Outcome run = Run(Declare(c.speed));
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject done = Json(run);
    for (const char* key : {"converted", "unchanged", "failed", "added", "recorded_anew"})
      EXPECT_EQ(Names(predicted, key), Names(done, key)) << key;
    EXPECT_EQ(predicted["changed"].toBool(), done["changed"].toBool());
    // Compared as JSON values, so null has to match null; toInt() would turn null into 0. After a
    // prompt is recorded anew, the speed before is such a null.
    EXPECT_EQ(predicted["speed_before"], done["speed_before"]);
    EXPECT_EQ(done["status"].toInt(), 0);
  }
}

TEST_F(DeclaredSpeedTest, CommandLineOfTheDeclaredRun) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--batch", "--language", "ENU", "--speed", "120", "--check"}, "--check and --json go with --from-originals"},
      {{"--batch", "--language", "ENU", "--speed", "120", "--from-originals", "--overwrite-backup"},
       "never overwrites its backup"},
      {{"--batch", "--language", "ENU", "--speed", "100"}, "speed 100 is not one of"},
      {{"--batch", "--restore", "--from-originals"}, "--restore takes no"},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // With --json the object comes whatever stops the run, its exit status in it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> stopped = {
      {Declare(63), "60 65 70 75 80 85 90 95 100 105 110"},
      {{"--batch", "--language", "FRA", "--speed", "120", "--from-originals", "--backup", Backup(), "--json"},
       "not loaded"},
  };
  // 63 lies between two steps of 5, so the message must list the accepted speeds. That list
  // includes 100, as Declare passes --from-originals.
  for (const auto& [args, said] : stopped) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    const QJsonObject o = Json(r);
    EXPECT_EQ(o["status"].toInt(), 2) << r.out;
    EXPECT_FALSE(o["changed"].toBool());
  }
  // Checked once, after all the refused command lines: none of them may have converted a prompt.
  EXPECT_TRUE(Prompts() == originals_);
}

}  // namespace
