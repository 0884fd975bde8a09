// Where downloads go and what the settings file says, without a server.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download/download_folder.h"
#include "site/settings_file.h"

namespace quelmarv {
namespace {

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmarv-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadFolderTest, DesktopSettingThenHomeDownloads) {
  const struct {
    const char* what;
    std::string user_dirs;
    std::string home;
    std::string folder;
  } cases[] = {
      {"no file", "", "/home/u", "/home/u/Downloads"},
      {"home relative", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/u",
       "/home/u/Téléchargements"},
      {"absolute, comments and other keys",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOWNLOAD_DIR=\"/data/in/\"  \r\n",
       "/home/u", "/data/in"},
      {"the last assignment wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
       "/home/u", "/home/u/b"},
      {"disabled folder is home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/u", "/home/u"},
      {"relative path does not count", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", "/home/u",
       "/home/u/Downloads"},
      {"other variables do not count", "XDG_DOWNLOAD_DIR=\"$XDG_DATA_HOME/dl\"\n", "/home/u",
       "/home/u/Downloads"},
      {"a commented-out line does not count", "# XDG_DOWNLOAD_DIR=\"/data/in\"\n", "/home/u",
       "/home/u/Downloads"},
      {"no home, absolute setting", "XDG_DOWNLOAD_DIR=\"/data/in\"\n", "", "/data/in"},
      {"no home, home-relative setting", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", "", ""},
      {"no home at all", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_folder_from(c.user_dirs, c.home), c.folder) << c.what;
  }
}

// What a site's name becomes as a part of a path handed to aria2 or written here: what a part
// may not hold becomes "_", and a name that had to change carries the mark of the name it was
// (the hashes are pinned: a part must stay the same from one version to the next).
TEST(DownloadFolderTest, NamesBecomeSafePathParts) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "文";
  const struct {
    const char* what;
    std::string name;
    std::string part;
  } cases[] = {
      {"a plain name", "报告 2024.pdf", "报告 2024.pdf"},
      {"numbered, not marked", "photo (1).jpg", "photo (1).jpg"},
      {"upper-case digits are no mark", "photo (0123ABCD).jpg", "photo (0123ABCD).jpg"},
      {"C0 controls and DEL",
       "a\x01"
       "b\tc\x7f\x1b"
       "[31m",
       "a_b_c__[31m (065b5e71)"},
      {"the last C0 control",
       "a\x1f"
       "b",
       "a_b (1b0504b1)"},
      {"a C1 control", "x\xC2\x9By", "x_y (7839816f)"},
      {"separators", "../a/b\\c", "___a_b_c (47672fa1)"},
      {"a hidden name", ".config", "_config (fa134cf3)"},
      {"nothing left", "", "_ (811c9dc5)"},
      {"a right-to-left override", "invoice\u202etxt.exe", "invoice_txt (47f2ddba).exe"},
      {"every bidirectional control",
       "\u061c1\u200e2\u200f3\u202a4\u202b5\u202c6\u202d7\u202e8\u20669\u2067a\u2068b\u2069",
       "_1_2_3_4_5_6_7_8_9_a_b_ (33c9f0bc)"},
      {"an extension with a space is not kept apart", "a/b.x y", "a_b.x y (c614cabc)"},
      {"a name shaped like a marked one", "photo (0123abcd).jpg",
       "photo (0123abcd) (9c6ab223).jpg"},
      {"300 bytes keep the extension", std::string(300, 'a') + ".mp4",
       std::string(240, 'a') + " (bec5b49c).mp4"},
      {"cut on a character boundary", cjk + ".txt", cjk.substr(0, 240) + " (dc67c4df).txt"},
  };
  for (const auto& c : cases) {
    const std::string part = safe_path_part(c.name);
    EXPECT_EQ(part, c.part) << c.what;
    EXPECT_LE(part.size(), 255u) << c.what;
  }
}

// Names that would once have shared a folder (or a file's name) each have their own part: each
// group's parts are all different. A marked part is a name of its own, marked again.
TEST(DownloadFolderTest, DistinctNamesNeverShareAPart) {
  const std::string long_a = std::string(300, 'a');
  const std::vector<std::vector<std::string>> groups = {
      {"..", "&#46;&#46;", "__", "__ (a3d4a70d)"},
      {".", "", "_", "_ (2b0c98f1)", "_ (811c9dc5)"},
      {"a/b", "a\\b", "a\nb", "a\u202eb", "a_b", "a_b (a3d4a70d)"},
      {long_a + "x", long_a + "y", long_a, long_a.substr(0, 244)},
      {"r.txt", ".r.txt", "_r.txt", "r.txt\u200f", "r.txt_"},
  };
  for (const auto& names : groups) {
    std::set<std::string> parts;
    for (const std::string& name : names) {
      const std::string part = safe_path_part(name, 250);
      EXPECT_LE(part.size(), 250u) << part;
      EXPECT_TRUE(parts.insert(part).second) << name << " shares " << part;
    }
  }
}

// The file is looked for under $XDG_CONFIG_HOME, else ~/.config; a variable of the same name in
// the environment is not the desktop's setting.
TEST(DownloadFolderTest, ReadsTheDesktopFileOfTheUser) {
  ScratchDir home;
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv download_env("XDG_DOWNLOAD_DIR", "/from/the/environment");
  ScopedEnv config_env("XDG_CONFIG_HOME", "");
  EXPECT_EQ(download_folder(), (home.path() / "Downloads").string());

  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
  EXPECT_EQ(download_folder(), (home.path() / "Incoming").string());

  ScratchDir config;
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/in\"\n";
  const ScopedEnv config_env2("XDG_CONFIG_HOME", config.path().string());
  EXPECT_EQ(download_folder(), "/srv/in");
}

TEST(SettingsFileTest, SiteBaseTakesOnlyAWebOrigin) {
  ScratchDir dir;
  const std::string path = (dir.path() / "quelmarv.ini").string();
  const struct {
    std::string file;
    std::optional<std::string> base;
  } cases[] = {
      {"[site]\nbase=https://share.example:8443\n", "https://share.example:8443"},
      {"[site]\nbase = http://127.0.0.1:8970/\n", "http://127.0.0.1:8970"},
      {"[site]\nbase=\"http://127.0.0.1:8970\"\n", "http://127.0.0.1:8970"},
      {"[aria2]\nbase=http://wrong\n[site]\n; comment\nbase=http://right\n", "http://right"},
      {"[aria2]\nbase=http://wrong\n", std::nullopt},
      {"[site]\nbase=\n", std::nullopt},
      {"[site]\nbase=ftp://share.example\n", std::nullopt},
      {"[site]\nbase=file:///etc\n", std::nullopt},
      {"[site]\nbase=http://user@share.example\n", std::nullopt},
      {"[site]\nbase=http://share.example/u/demo\n", std::nullopt},
      {"[site]\nbase=http://share.example?x=1\n", std::nullopt},
      {"[site]\nbase=share.example\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.file;
    EXPECT_EQ(site_base_setting(path), c.base) << c.file;
  }
  EXPECT_EQ(site_base_setting((dir.path() / "missing.ini").string()), std::nullopt);
}

// The program writes its own line and leaves the user's as they were.
TEST(SettingsFileTest, WritingAValueKeepsEveryOtherLine) {
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"no file yet", "", "[main_window]\ngeometry=AB==\n"},
      {"new section after the user's", "; mine\n[aria2]\nsecret=a,b;c\n",
       "; mine\n[aria2]\nsecret=a,b;c\n\n[main_window]\ngeometry=AB==\n"},
      {"replaced in place", "[main_window]\n geometry = old\nother=1\n[site]\nbase=http://h\n",
       "[main_window]\ngeometry=AB==\nother=1\n[site]\nbase=http://h\n"},
      {"added to its section, not to a key of another",
       "[aria2]\ngeometry=theirs\n[main_window]\nother=1\n\n[site]\nbase=http://h\n",
       "[aria2]\ngeometry=theirs\n[main_window]\nother=1\ngeometry=AB==\n\n[site]\n"
       "base=http://h\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::filesystem::path path = dir.path() / "quelmarv" / "quelmarv.ini";
    if (!c.before.empty()) {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << c.before;
    }
    ASSERT_TRUE(write_settings_value(path.string(), "main_window", "geometry", "AB==")) << c.what;
    std::ifstream file(path);
    const std::string after{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(after, c.after) << c.what;
  }
  ScratchDir dir;
  EXPECT_FALSE(write_settings_value((dir.path() / "x.ini").string(), "s", "k", "two\nlines"));
}

// [download] as the program and the CLI read it: a value out of range is brought into it, one
// that is no whole number leaves the default, and the manager gets the limit in bytes.
TEST(SettingsFileTest, DownloadSettingsAreClampedIntoRange) {
  ScratchDir dir;
  const std::string path = (dir.path() / "quelmarv.ini").string();
  const struct {
    std::string file;
    int connections;
    std::size_t max_connections, max_files;
    std::uint64_t limit_kib;
  } cases[] = {
      {"", 4, 16, 3, 0},
      {"[download]\nconnections=8\nmax_connections=24\nmax_files=5\nlimit=512\n", 8, 24, 5, 512},
      {"[download]\nconnections=99\nmax_connections=1000\nmax_files=400\nlimit=99999999999\n", 16,
       64, 16, 4194304},
      {"[download]\nconnections=0\nmax_connections=-3\nmax_files=0\nlimit=-1\n", 1, 1, 1, 0},
      {"[download]\nconnections=99999999999999999999999\n", 16, 16, 3, 0},
      {"[download]\nconnections=four\nmax_files=2.5\nlimit=\nmax_connections= 12 \n", 4, 12, 3, 0},
      {"[site]\nconnections=2\n[download]\n; connections=9\nlimit=\"64\"\n", 4, 16, 3, 64},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.file;
    const DownloadSettings settings = download_settings(path);
    EXPECT_EQ(settings.connections, c.connections) << c.file;
    EXPECT_EQ(settings.max_connections, c.max_connections) << c.file;
    EXPECT_EQ(settings.max_files, c.max_files) << c.file;
    EXPECT_EQ(settings.limit_kib, c.limit_kib) << c.file;
  }
  const DownloadManager::Options options =
      DownloadSettings{.connections = 6, .max_connections = 10, .max_files = 2, .limit_kib = 3}
          .manager_options();
  EXPECT_EQ(options.connections, 6);
  EXPECT_EQ(options.max_connections, 10u);
  EXPECT_EQ(options.max_files, 2u);
  EXPECT_EQ(options.speed_limit, 3u * 1024);
}

// The limit the window saves is what the next start reads; a rewrite keeps the file's
// permissions (it may hold aria2's secret), and a new file is the user's alone.
TEST(SettingsFileTest, SavedSpeedLimitIsReadBackWithThePermissionsKept) {
  ScratchDir dir;
  const std::filesystem::path path = dir.path() / "quelmarv" / "quelmarv.ini";
  ASSERT_TRUE(save_speed_limit(path.string(), 256));
  EXPECT_EQ(download_settings(path.string()).limit_kib, 256u);
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(path, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  ASSERT_TRUE(save_speed_limit(path.string(), 0));
  EXPECT_EQ(download_settings(path.string()).limit_kib, 0u);
  EXPECT_TRUE((std::filesystem::status(path).permissions() & std::filesystem::perms::group_read) !=
              std::filesystem::perms::none);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SettingsFileTest, LivesInTheXdgConfigFolder) {
  const ScopedEnv home("HOME", "/home/u");
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(settings_file_path(), "/cfg/quelmarv/quelmarv.ini");
  }
  const ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(settings_file_path(), "/home/u/.config/quelmarv/quelmarv.ini");
}

}  // namespace
}  // namespace quelmarv
