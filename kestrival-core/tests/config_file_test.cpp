// The configuration file: load with fallbacks and migrations, identity, atomic saves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "kestrival/base/fs.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/core/config.hpp"
#include "kestrival/testkit/temp_home.hpp"

namespace kestrival::core::config {
namespace {

namespace stdfs = std::filesystem;

// Binary mode keeps the bytes as they are, for exact comparison. A missing file reads as an empty
// string.
std::string read_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces earlier content. The mode of a new file follows the
// umask, unlike that of a file made by save().
void write_bytes(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// stat() follows symbolic links, so for a link this is the mode of its target. The mask drops the
// file type bits.
unsigned mode_of(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir))
    names.push_back(entry.path().filename());
  // Directory iteration has no defined order. Comparing the full sorted list also reveals
  // temporary files left behind.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_generated_id(const std::string& id) {
  // regex_match must cover the whole text, so exactly 32 lower-case hexadecimal digits pass.
  return std::regex_match(id, std::regex("[0-9a-f]{32}"));
}

// A temporary home whose log lines are collected.
class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() {
    log::set_filter(log::Filter::default_filter());
    // The sink captures this and appends to log_, so the destructor has to remove it before the
    // members are destroyed.
    log::set_sink([this](std::string_view line) { log_ += line; });
  }
  ~ConfigFileTest() override { log::set_sink({}); }

  stdfs::path dir() const { return home_.config_dir() / "kestrival"; }
  stdfs::path file() const { return dir() / "config.json"; }
  stdfs::path backup() const { return dir() / "config.json.corrupt.bak"; }
  stdfs::path data() const { return home_.data_dir() / "kestrival"; }

  // A current file: preset version 3 and an identity, so loading it writes nothing.
  AppConfig stored() const {
    // The values are picked so that no migration applies: the preset version is current, the
    // identity is not blank, and the model folder is a custom one, which stays even without a
    // model.
    AppConfig config;
    config.recordings_dir = home_.home() / "rec";
    config.macro_preset_version = 3;
    config.voice_macros = {
        macros::VoiceMacro{"mine", "我的", true, {"你好"}, {input::MacroStep::TypeText{"hi"}}}};
    config.asr = asr::AsrConfig::default_with_dirs("/custom/models", std::nullopt);
    config.cloud_base_url = "https://mine.example.org";
    config.update_channel = "stable";
    config.install_id = "abc";
    return config;
  }
  void store(const AppConfig& config) {
    // The result is dereferenced unchecked, so only a record that can be serialised may be passed.
    write_bytes(file(), *to_json_text(config, json::Layout::Pretty));
  }

  // What a first start should produce. The identity is random, so callers pass in the one they
  // loaded after checking its form.
  AppConfig defaults_with_id(const std::string& id) const {
    AppConfig config;
    config.recordings_dir = data() / "recordings";
    config.macro_preset_version = 3;
    config.voice_macros = macros::default_voice_macros();
    config.asr =
        asr::AsrConfig::default_with_dirs(data() / "models" / "sensevoice-int8", std::nullopt);
    config.cloud_base_url = default_cloud_base_url();
    config.update_channel = "stable";
    config.install_id = id;
    return config;
  }

  testkit::TempHome home_;
  std::string log_;
};

TEST_F(ConfigFileTest, PathsFollowThePerUserFolders) {
  EXPECT_EQ(AppConfig::config_file_path(), file());
  const DefaultDirs dirs = AppConfig::default_dirs();
  EXPECT_EQ(dirs.recordings_dir, data() / "recordings");
  EXPECT_EQ(dirs.model_dir, data() / "models" / "sensevoice-int8");
  // Asking for the paths must not create the folders.
  EXPECT_FALSE(stdfs::exists(dir()));
  EXPECT_FALSE(stdfs::exists(data()));
}

TEST_F(ConfigFileTest, NoFileGivesSavedDefaultsWithAnIdentity) {
  const AppConfig config = AppConfig::load_or_default();
  // The form is checked on its own because the next comparison takes the identity from the loaded
  // record and would accept whatever it is.
  EXPECT_TRUE(is_generated_id(config.install_id)) << config.install_id;
  EXPECT_EQ(config, defaults_with_id(config.install_id));
  ASSERT_TRUE(stdfs::is_regular_file(file()));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(read_bytes(file()), *to_json_text(config, json::Layout::Pretty));
  // A leftover temporary file would show up in this list.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(log_, "");
  EXPECT_EQ(AppConfig::load_or_default(), config);  // the second start finds it
}

TEST_F(ConfigFileTest, CurrentFileLoadsAsStoredAndIsNotWritten) {
  store(stored());
  const std::string before = read_bytes(file());
  EXPECT_EQ(AppConfig::load_or_default(), stored());
  // Loading a current file must leave its bytes alone, since there is nothing to migrate.
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_FALSE(stdfs::exists(backup()));
  EXPECT_EQ(log_, "");
}

TEST_F(ConfigFileTest, StoredThemeIsReadWithoutTouchingAnything) {
  // Without a file the theme falls back to System.
  EXPECT_EQ(AppConfig::stored_theme_mode(), ThemeMode::System);
  EXPECT_FALSE(stdfs::exists(dir())) << "no file is made for it";

  AppConfig dark = stored();
  dark.theme_mode = ThemeMode::Dark;
  store(dark);
  EXPECT_EQ(AppConfig::stored_theme_mode(), ThemeMode::Dark);

  // A damaged file is the engine's to back up and report: here it only gives the default.
  write_bytes(file(), R"({"theme_mode": "dark", )");
  EXPECT_EQ(AppConfig::stored_theme_mode(), ThemeMode::System);
  // Unlike load_or_default(), this read leaves the damaged file in place, makes no backup and logs
  // nothing.
  EXPECT_EQ(read_bytes(file()), R"({"theme_mode": "dark", )");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(log_, "");
}

TEST_F(ConfigFileTest, Migrations) {
  // Both edits start from stored(): the first makes the file, and the second turns that record
  // into the one expected from loading. The saved flag tells whether loading also writes the
  // result back.
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> stored_change;
    std::function<void(AppConfig&)> loaded_change;  // from the stored record
    bool saved;
  };
  const stdfs::path dev_python = home_.home() / "x/.venv-audio/bin/python";
  // The file has to exist, because a development interpreter is cleared only when it is missing.
  write_bytes(dev_python, "#!");
  // Only the preset merge and a new identity are written back; the other changes happen in memory
  // on each load. The old service address must match exactly, so one with a trailing slash counts
  // as the user's own. The blank identity includes U+3000, the ideographic space, so trimming
  // ASCII spaces alone would not be enough.
  const Case cases[] = {
      {"preset version 2 gains the built-ins", [](AppConfig& c) { c.macro_preset_version = 2; },
       [](AppConfig& c) {
         macros::merge_missing_builtin_macros(c.voice_macros);
         c.macro_preset_version = 3;
       },
       true},
      {"legacy default cloud service",
       [](AppConfig& c) { c.cloud_base_url = "https://update.example.com"; },
       [](AppConfig& c) { c.cloud_base_url = default_cloud_base_url(); }, false},
      {"legacy default with a slash stays",
       [](AppConfig& c) { c.cloud_base_url = "https://update.example.com/"; }, [](AppConfig&) {},
       false},
      {"blank identity", [](AppConfig& c) { c.install_id = " \t\u3000"; },
       [](AppConfig& c) { c.install_id = "generated"; }, true},
      {"missing development interpreter",
       [](AppConfig& c) { c.asr.worker_python = stdfs::path("/nowhere/.venv-audio/bin/python"); },
       [](AppConfig& c) { c.asr.worker_python.reset(); }, false},
      {"missing windows development interpreter",
       [](AppConfig& c) {
         // The Windows layout is recognised by its path alone, whatever platform the test runs on.
         c.asr.worker_python = stdfs::path("/nowhere/.venv-audio/Scripts/python.exe");
       },
       [](AppConfig& c) { c.asr.worker_python.reset(); }, false},
      {"existing development interpreter", [&](AppConfig& c) { c.asr.worker_python = dev_python; },
       [](AppConfig&) {}, false},
      {"missing interpreter elsewhere",
       [](AppConfig& c) { c.asr.worker_python = stdfs::path("/nowhere/python3"); },
       [](AppConfig&) {}, false},
      {"managed model folder without the model",
       [](AppConfig& c) { c.asr.model_dir = "/old/embedded/firmware/models/sensevoice-int8"; },
       [&](AppConfig& c) { c.asr.model_dir = data() / "models" / "sensevoice-int8"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig on_disk = stored();
    c.stored_change(on_disk);
    store(on_disk);
    const std::string before = read_bytes(file());

    AppConfig loaded = AppConfig::load_or_default();
    // Starts from what was written, so that a field changed on disk and not migrated is expected
    // back unchanged.
    AppConfig expect = on_disk;
    c.loaded_change(expect);
    // "generated" is a marker used by the table, not a real identity; the random value takes its
    // place once its form is checked.
    if (expect.install_id == "generated") {
      EXPECT_TRUE(is_generated_id(loaded.install_id));
      expect.install_id = loaded.install_id;
    }
    EXPECT_EQ(loaded, expect);
    if (c.saved) {
      EXPECT_EQ(read_bytes(file()), *to_json_text(loaded, json::Layout::Pretty));
      const std::string after = read_bytes(file());
      // A second load must find nothing left to do: it gives the same record and leaves the same
      // bytes.
      EXPECT_EQ(AppConfig::load_or_default(), loaded);  // done once
      EXPECT_EQ(read_bytes(file()), after);
    } else {
      // The migrated value is in the loaded record only, so the next start applies the migration
      // again.
      EXPECT_EQ(read_bytes(file()), before);
    }
    EXPECT_EQ(log_, "");
  }
}

TEST_F(ConfigFileTest, MissingPresetVersionMergesAndSaves) {
  json::Value value = *to_json_value(stored());
  json::Value::Object& members = *value.get_object();
  // Removing the member from the JSON gives a file that lacks the field, which is a different case
  // from one that stores an old version.
  std::erase_if(members, [](const json::Member& m) { return m.key == "macro_preset_version"; });
  write_bytes(file(), json::to_string(value, {json::Layout::Pretty}));

  AppConfig loaded = AppConfig::load_or_default();
  // The one stored macro plus 56 added built-ins make 57. The user's macro keeps index 0, so
  // built-ins are appended and not put in front. ASSERT protects the indexing below.
  ASSERT_EQ(loaded.voice_macros.size(), 57u);
  EXPECT_EQ(loaded.voice_macros[0].id, "mine");
  EXPECT_EQ(loaded.macro_preset_version, 3u);
  EXPECT_EQ(read_bytes(file()), *to_json_text(loaded, json::Layout::Pretty));
}

TEST_F(ConfigFileTest, DamagedFilesAreBackedUpBeforeTheDefaultsReplaceThem) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The rows fail at different stages: unfinished JSON, bytes that are not UTF-8, and valid JSON
  // that does not fit the record. In the last one, column 171 is the brace that closes the macro
  // object, the first point at which "enabled" is known to be missing.
  const Case cases[] = {
      {"only an opening brace", "{", "EOF while parsing an object at line 1 column 1"},
      {"not UTF-8", "{\"recordings_dir\":\"\xff\"}", "stream did not contain valid UTF-8"},
      {"macro without enabled",
       R"({"recordings_dir":"/r","injection_mode":"native_ime","show_hud_on_record":true,)"
       R"("auto_connect_on_launch":true,"voice_macros":[{"id":"a","name":"b","triggers":[],)"
       R"("steps":[]}]})",
       "missing field `enabled` at line 1 column 171"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // Removes the previous row's backup, so the one checked below must come from this row.
    stdfs::remove_all(dir());
    write_bytes(file(), c.bytes);

    const AppConfig loaded = AppConfig::load_or_default();
    EXPECT_TRUE(is_generated_id(loaded.install_id));
    EXPECT_EQ(loaded, defaults_with_id(loaded.install_id));
    // The backup holds the raw bytes, including the invalid 0xff, and not a repaired or re-encoded
    // text.
    EXPECT_EQ(read_bytes(backup()), c.bytes);
    // The backup needs the same owner-only mode as the configuration, since a damaged file can
    // still hold the API key.
    EXPECT_EQ(mode_of(backup()), 0600u);
    EXPECT_EQ(read_bytes(file()), *to_json_text(loaded, json::Layout::Pretty));
    EXPECT_NE(log_.find("WARN"), std::string::npos);
    EXPECT_NE(log_.find("failed to parse config " + file().string() + ": " + c.reason +
                        "; backed up to " + backup().string()),
              std::string::npos)
        << log_;
  }
}

TEST_F(ConfigFileTest, FileStaysWhenItCannotBeBackedUp) {
  write_bytes(file(), "{");
  // A folder with something in it occupies the backup's name, so a file cannot be moved over it.
  stdfs::create_directories(backup() / "occupied");

  const AppConfig loaded = AppConfig::load_or_default();
  EXPECT_TRUE(is_generated_id(loaded.install_id));
  EXPECT_EQ(loaded, defaults_with_id(loaded.install_id));
  // With no backup, saving the defaults would destroy the only copy of the user's settings. The
  // defaults and the new identity therefore last for this run only.
  EXPECT_EQ(read_bytes(file()), "{");
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"config.json", "config.json.corrupt.bak"}));
  // The message is checked in two pieces because the system's own error text stands between them.
  EXPECT_NE(log_.find("failed to parse config " + file().string() +
                      ": EOF while parsing an object at line 1 column 1; could not back it up to " +
                      backup().string() + " ("),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find("; the file is left as it is and the defaults are not saved"),
            std::string::npos);
}

TEST_F(ConfigFileTest, FileThatCannotBeReadStays) {
  // A folder named config.json exists but cannot be read as a file. That differs from a missing
  // file, so the defaults must not be saved over it.
  stdfs::create_directories(file() / "inside");

  const AppConfig loaded = AppConfig::load_or_default();
  EXPECT_EQ(loaded, defaults_with_id(loaded.install_id));
  EXPECT_TRUE(is_generated_id(loaded.install_id));
  EXPECT_TRUE(stdfs::is_directory(file() / "inside"));
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
  EXPECT_NE(log_.find("failed to read config " + file().string() +
                      ": not a regular file; the file is left as it is and the defaults are not "
                      "saved"),
            std::string::npos)
      << log_;
}

TEST_F(ConfigFileTest, FileWhereTheFolderBelongsMeansNoConfigFile) {
  // A plain file takes the folder's name, so no path below it can exist. Loading treats this as
  // having no configuration, not as a read failure.
  write_bytes(dir(), "a file where the folder belongs");

  const AppConfig loaded = AppConfig::load_or_default();
  EXPECT_EQ(loaded, defaults_with_id(loaded.install_id));
  EXPECT_TRUE(is_generated_id(loaded.install_id));
  EXPECT_EQ(read_bytes(dir()), "a file where the folder belongs");
  // The new identity still has to be saved, and that fails because the folder cannot be made. The
  // warning comes from saving; the next check rules out one from reading.
  EXPECT_NE(log_.find("failed to persist generated install id: "), std::string::npos) << log_;
  EXPECT_EQ(log_.find("failed to read config"), std::string::npos) << log_;
}

TEST_F(ConfigFileTest, ParseWarningNeverShowsTheApiKey) {
  struct Case {
    const char* name;
    std::string text;
    const char* secret;  // also a text the warning must not hold
    std::string reason;  // the warning's reason, with the place of the error
  };
  const std::string valid = *to_json_text(stored(), json::Layout::Compact);
  // Replaces the first match in its own copy of the text. The match must exist: with npos,
  // replace() would throw. In nested calls the inner replacement is made first.
  auto with = [](const std::string& from, const std::string& to, std::string text) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string object_asr =
      R"("asr":{"provider":"local_sense_voice","model_dir":"/custom/models",)"
      R"("threads":4,"worker_python":null,"idle_unload_secs":300,)"
      R"("cloud_base_url":"https://api.openai.com/v1","cloud_api_key":"",)"
      R"("cloud_model":"whisper-1"})";
  // The replacements below depend on this exact member order and spelling, so a change in
  // serialisation stops the test here with the text shown.
  ASSERT_NE(valid.find(object_asr), std::string::npos) << valid;
  // Gives the 1-based column of the last byte of the fragment's first match. For {"a":7} and the
  // fragment 7, find() gives 5 and the size is 1, hence column 6.
  const auto column = [&](const std::string& text, const std::string& after) {
    return " at line 1 column " + std::to_string(text.find(after) + after.size());
  };
  // A number where a string is expected makes the parser quote the value in its message, which
  // would put the key in the log.
  const std::string as_number =
      with(R"("cloud_api_key":"")", R"("cloud_api_key":98765432109)", valid);
  const std::string as_fraction =
      with(R"("cloud_api_key":"")", R"("cloud_api_key":12345.5)", valid);
  const std::string in_provider =
      with(R"("provider":"local_sense_voice")", R"("provider":"sk-live-5ecret")",
           with(R"("cloud_api_key":"")", R"("cloud_api_key":"sk-live-5ecret")", valid));
  // Settings may also be an array in field order, where no member name stands beside the value.
  // The key is the seventh element.
  const std::string positional_number =
      with(object_asr,
           R"("asr":["local_sense_voice","/m",4,null,300,"https://api.openai.com/v1",)"
           R"(98765432109,"whisper-1"])",
           valid);
  // With elements left out, the key lands in third place, where the thread count belongs. The
  // message then speaks of usize, so masking cannot depend on the field being the key's.
  const std::string shifted =
      with(object_asr, R"("asr":["local_sense_voice","/m","sk-live-5ecret","whisper-1"])", valid);
  // The key "inv" is also the start of "invalid". Replacing each occurrence in the finished
  // message would give "***alid" and so reveal the key; only the quoted value may be masked.
  const std::string short_key =
      with(R"("debug_mode":false)", R"("debug_mode":"inv")",
           with(R"("cloud_api_key":"")", R"("cloud_api_key":"inv")", valid));
  const Case cases[] = {
      {"key written as a number", as_number, "98765432109",
       "invalid type: integer `***`, expected a string" + column(as_number, "98765432109")},
      {"key as a fraction", as_fraction, "12345.5",
       "invalid type: floating point `***`, expected a string" + column(as_fraction, "12345.5")},
      {"key pasted into the provider too", in_provider, "sk-live-5ecret",
       "unknown variant `***`, expected one of `local_sense_voice`, `open_ai_compatible`, "
       "`disabled`" +
           column(in_provider, R"("provider":"sk-live-5ecret")")},
      {"key as a number in positional settings", positional_number, "98765432109",
       "invalid type: integer `***`, expected a string" + column(positional_number, "98765432109")},
      {"shifted positional settings put the key in another field", shifted, "sk-live-5ecret",
       "invalid type: string \"***\", expected usize" + column(shifted, R"("sk-live-5ecret")")},
      {"a short key is no oracle", short_key, "***alid",
       "invalid type: string \"***\", expected a boolean" + column(short_key, R"("inv")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    write_bytes(file(), c.text);
    AppConfig::load_or_default();
    // The backup keeps the text unmasked; only the log hides the key. The folder is not emptied
    // between rows, so each new backup also has to replace the one before.
    EXPECT_EQ(read_bytes(backup()), c.text);
    EXPECT_NE(log_.find("failed to parse config " + file().string() + ": " + c.reason +
                        "; backed up to "),
              std::string::npos)
        << log_;
    EXPECT_EQ(log_.find(c.secret), std::string::npos) << log_;
  }
}

TEST_F(ConfigFileTest, SaveRemovesTemporaryFilesThatEarlierSavesLeft) {
  const std::string dead = "config.json.tmp.2147483647.";  // no process has this id
  // This name comes from the running process, so the file counts as a save still in progress and
  // must survive.
  const std::string own = fs::unique_tmp_path(file()).filename().string();
  // An earlier process with this one's id left it (in a PID namespace, a killed earlier run).
  const std::string earlier = "config.json.tmp." + std::to_string(::getpid()) + ".900";
  write_bytes(dir() / (dead + "0"), "{\"cloud_api_key\":\"sk-1\"}");
  write_bytes(dir() / earlier, "{\"cloud_api_key\":\"sk-2\"}");
  write_bytes(dir() / own, "a save of this process");
  write_bytes(dir() / "other.json.tmp.2147483647.0", "not ours");
  write_bytes(dir() / "config.json.tmp.x", "another naming");
  write_bytes(home_.home() / "elsewhere", "a link's target");
  // The link has a name that would be cleaned up, but it must be neither removed nor followed to
  // its target.
  stdfs::create_symlink(home_.home() / "elsewhere", dir() / (dead + "1"));
  stdfs::create_directories(dir() / (dead + "2"));
  // Of the files written above, only the dead process's plain file and the earlier run's file are
  // missing here. Sharing this process's id does not protect a leftover.
  std::vector<std::string> kept = {
      dead + "1",    dead + "2",          own,
      "config.json", "config.json.tmp.x", "other.json.tmp.2147483647.0"};
  if (::geteuid() == 0) {  // only root can leave a file of another user here
    write_bytes(dir() / (dead + "3"), "another user's");
    ASSERT_EQ(::chown((dir() / (dead + "3")).c_str(), 65534, 65534), 0);
    kept.push_back(dead + "3");
  }
  // names_in() returns sorted names, so the expectation has to be sorted as well.
  std::sort(kept.begin(), kept.end());

  ASSERT_TRUE(stored().save());
  EXPECT_EQ(names_in(dir()), kept);
  EXPECT_EQ(read_bytes(home_.home() / "elsewhere"), "a link's target");
}

TEST_F(ConfigFileTest, FolderIsCreatedOwnerOnlyUnderAPermissiveUmask) {
  // With a umask of 0 no permission bit is taken away, so the modes below come from save() itself.
  const mode_t previous = ::umask(0);
  const auto saved = stored().save();
  ::umask(previous);
  // Checked after the umask is restored, because a failing ASSERT leaves the test at once.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ConfigFileTest, SaveThroughASymbolicLinkKeepsTheLink) {
  struct Case {
    const char* name;
    stdfs::path link;  // what config.json points at
    stdfs::path real;  // the file finally written
  };
  const stdfs::path dotfiles = home_.home() / "dotfiles";
  // A relative link is resolved from the folder that holds it: "../../" climbs from dir() past the
  // configuration folder to the home. The chain takes two steps, through current.json to
  // kestrival.json.
  const Case cases[] = {
      {"absolute link", dotfiles / "kestrival.json", dotfiles / "kestrival.json"},
      {"relative link", "../../dotfiles/kestrival.json", dotfiles / "kestrival.json"},
      {"chain of links", dotfiles / "current.json", dotfiles / "kestrival.json"},
  };
  stdfs::create_directories(dotfiles);
  stdfs::create_symlink("kestrival.json", dotfiles / "current.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir());
    // The folder is made anew for each row, because creating a link fails when the name is taken.
    stdfs::create_directories(dir());
    write_bytes(c.real, "old");
    stdfs::create_symlink(c.link, file());

    AppConfig config = stored();
    config.debug_mode = true;
    ASSERT_TRUE(config.save());
    EXPECT_TRUE(stdfs::is_symlink(file()));
    // The link's text must be unchanged too: a relative link stays relative.
    EXPECT_EQ(stdfs::read_symlink(file()), c.link);
    EXPECT_EQ(read_bytes(c.real), *to_json_text(config, json::Layout::Pretty));
    EXPECT_EQ(mode_of(c.real), 0600u);
    EXPECT_EQ(AppConfig::load_or_default(), config);
    // Neither the link's folder nor the target's may keep a temporary file.
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"current.json", "kestrival.json"}));
  }
}

TEST_F(ConfigFileTest, SaveIsAtomicAndOwnerOnly) {
  const mode_t previous = ::umask(0);
  AppConfig config = stored();
  write_bytes(file(), "old");
  // The old file starts out readable by others, so 0600 at the end shows that its mode was not
  // carried over.
  stdfs::permissions(file(), stdfs::perms(0644));
  ASSERT_TRUE(config.save());
  config.debug_mode = true;
  // The second save replaces a file that save() itself made, where the first replaced a foreign
  // one.
  ASSERT_TRUE(config.save());
  ::umask(previous);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(read_bytes(file()), *to_json_text(config, json::Layout::Pretty));
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, SaveFailuresLeaveThePreviousFile) {
  AppConfig unwritable = stored();
  // The byte 0xff never occurs in UTF-8, so this path cannot become JSON text. The save fails with
  // the previous file untouched.
  unwritable.recordings_dir = std::string("/r\xff");
  store(stored());
  const std::string before = read_bytes(file());
  EXPECT_EQ(unwritable.save().error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_bytes(file()), before);

  stdfs::remove(file());
  stdfs::create_directories(file() / "occupied");  // the rename cannot replace a folder
  auto renamed = stored().save();
  ASSERT_FALSE(renamed.has_value());
  // Only the start of the error suffix is matched, since its number and wording depend on the
  // system.
  EXPECT_NE(renamed.error().find("(os error "), std::string::npos) << renamed.error();
  // The temporary file must be removed after a failed rename, leaving just the folder that blocked
  // it.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.json"});

  stdfs::remove_all(dir());
  // This failure comes earlier than the rename: the configuration folder itself cannot be created.
  write_bytes(dir(), "a file where the folder belongs");
  auto folder = stored().save();
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().find("(os error "), std::string::npos) << folder.error();
}

TEST_F(ConfigFileTest, EnsureIdentity) {
  AppConfig kept = stored();
  // False means that the identity was already there; in that case nothing is written either.
  EXPECT_FALSE(kept.ensure_identity());
  EXPECT_EQ(kept.install_id, "abc");
  EXPECT_FALSE(stdfs::exists(file()));

  AppConfig blank = stored();
  blank.install_id = "";
  EXPECT_TRUE(blank.ensure_identity());
  EXPECT_TRUE(is_generated_id(blank.install_id));
  // Loading gives the same identity, so the new one was saved and not merely set in memory.
  EXPECT_EQ(AppConfig::load_or_default(), blank);

  stdfs::remove_all(dir());
  write_bytes(dir(), "a file where the folder belongs");
  AppConfig unsaved = stored();
  unsaved.install_id = " ";
  // True reports a newly made identity, not a successful save. When saving fails the record keeps
  // the identity for this run, and the failure appears only as a warning.
  EXPECT_TRUE(unsaved.ensure_identity());
  EXPECT_TRUE(is_generated_id(unsaved.install_id));
  EXPECT_NE(log_.find("failed to persist generated install id: "), std::string::npos) << log_;
}

}  // namespace
}  // namespace kestrival::core::config
