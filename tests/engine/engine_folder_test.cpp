// Finding the engine folder, repairing pyvenv.cfg, choosing the interpreter, the database address.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.hpp"
#include "lib/engine_folder.hpp"
#include "lib/engine_launch.hpp"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Pyvenv, LineRewriting) {
  const fs::path home = "/opt/eng/python/bin";
  struct Case {
    std::string_view line, out;
  } cases[] = {
      {"home = /usr/bin", "home = /opt/eng/python/bin"},
      {"home=C:\\old", "home = /opt/eng/python/bin"},
      {"homepage = x", "home = /opt/eng/python/bin"},  // begins with "home"
      {" home = /usr/bin", " home = /usr/bin"},
      {"Home = /usr/bin", "Home = /usr/bin"},
      {"executable = /usr/bin/python3.11", "executable = /opt/eng/python/bin/python3"},
      {"executables", "executable = /opt/eng/python/bin/python3"},
      {"include-system-site-packages = false", "include-system-site-packages = false"},
      {"version = 3.11.2", "version = 3.11.2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_pyvenv_line(c.line, home), c.out) << c.line;
}

TEST(Pyvenv, TextSplittingAndJoining) {
  const fs::path home = "/e/python/bin";
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"home = /a\ninclude-system-site-packages = false\nversion = 3.11.2\nexecutable = /a/python3\n",
       "home = /e/python/bin\ninclude-system-site-packages = false\nversion = 3.11.2\nexecutable = /e/python/bin/python3"},
      {"home = /a\r\nversion = 3\r\n", "home = /e/python/bin\nversion = 3"},
      {"version = 3\r", "version = 3\r"},  // a CR without LF stays
      {"a\n\nb", "a\n\nb"},
      {"a\n\n", "a\n"},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_pyvenv_text(c.in, home), c.out);
}

TEST(Pyvenv, RepairRunsOnlyWithTheShippedInterpreter) {
  TempDir dir;
  const fs::path cfg = dir.path() / ".venv/pyvenv.cfg";
  const std::string original = "home = /old\nversion = 3.11.2\nexecutable = /old/python3\n";
  test::write_file(cfg, original);

  repair_pyvenv_cfg(dir.path());
  EXPECT_EQ(test::read_file(cfg), original) << "no python/bin/python3: untouched";

  test::write_file(dir.path() / "python/bin/python3", "");
  repair_pyvenv_cfg(dir.path());
  auto home = (dir.path() / "python/bin").string();
  EXPECT_EQ(test::read_file(cfg), "home = " + home + "\nversion = 3.11.2\nexecutable = " + home + "/python3");

  test::write_file(cfg, "home = /old\nversion = \xFF\n");
  repair_pyvenv_cfg(dir.path());
  EXPECT_EQ(test::read_file(cfg), "home = /old\nversion = \xFF\n") << "a line it keeps is not UTF-8: untouched";

  fs::remove(cfg);
  repair_pyvenv_cfg(dir.path());
  EXPECT_FALSE(fs::exists(cfg));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / ".venv"), fs::directory_iterator()), 0)
      << "no temporary file left behind";
}

// pyvenv.cfg names folders for the interpreter to open, so it holds the path's own bytes;
// U+FFFD would name a folder that does not exist.
TEST(Pyvenv, FolderThatIsNotUtf8IsWrittenWithItsOwnBytes) {
  TempDir t;
  fs::path dir = t.path() / "eng\xFF";
  test::write_file(dir / "python/bin/python3", "");
  test::write_file(dir / ".venv/pyvenv.cfg", "home = /old\nversion = 3.11.2\nexecutable = /old/python3\n");
  repair_pyvenv_cfg(dir);
  auto expected = [&] {
    const std::string home = (dir / "python/bin").native();
    return "home = " + home + "\nversion = 3.11.2\nexecutable = " + home + "/python3";
  };
  EXPECT_EQ(test::read_file(dir / ".venv/pyvenv.cfg"), expected());
  repair_pyvenv_cfg(dir);
  EXPECT_EQ(test::read_file(dir / ".venv/pyvenv.cfg"), expected()) << "repaired again in place";

  // Moved: the lines it replaces may hold any bytes, so the repair still runs.
  const fs::path moved = t.path() / "moved\xFE";
  fs::rename(dir, moved);
  dir = moved;
  repair_pyvenv_cfg(dir);
  EXPECT_EQ(test::read_file(dir / ".venv/pyvenv.cfg"), expected());
}

TEST(EngineFolder, CandidateOrder) {
  EngineSearchRoots roots{.env_dir = "/env", .resource_dir = "/res", .executable_dir = "/exe",
                          .current_dir = "/a/b/c/d/e/f/g/h/i"};
  std::vector<fs::path> expected{"/env",
                                 "/res/engine",
                                 "/res/engine/engine",
                                 "/exe/engine",
                                 "/exe/resources/engine",
                                 "/a/b/c/d/e/f/g/h/i/services/production-engine",
                                 "/a/b/c/d/e/f/g/h/services/production-engine",
                                 "/a/b/c/d/e/f/g/services/production-engine",
                                 "/a/b/c/d/e/f/services/production-engine",
                                 "/a/b/c/d/e/services/production-engine",
                                 "/a/b/c/d/services/production-engine",
                                 "/a/b/c/services/production-engine",
                                 "/a/b/services/production-engine"};
  EXPECT_EQ(engine_dir_candidates(roots), expected);

  // The walk stops at the top of the tree.
  EXPECT_EQ(engine_dir_candidates({.current_dir = "/a"}),
            (std::vector<fs::path>{"/a/services/production-engine", "/services/production-engine"}));
  EXPECT_TRUE(engine_dir_candidates({}).empty());
}

TEST(EngineFolder, FirstQualifyingCandidateWins) {
  TempDir t;
  const fs::path checkout = t.path() / "checkout";
  const fs::path deep = checkout / "x/y/z";
  fs::create_directories(deep);
  const fs::path walk_engine = checkout / "services/production-engine";
  test::write_file(walk_engine / "app/main.py", "");

  // From three levels below the checkout, the fourth check finds it.
  EXPECT_EQ(locate_engine_dir({.current_dir = deep}).value(), walk_engine);

  // A folder without app/main.py (or with a folder named main.py) does not qualify.
  const fs::path env_engine = t.path() / "env-engine";
  fs::create_directories(env_engine / "app/main.py");
  EXPECT_EQ(locate_engine_dir({.env_dir = env_engine, .current_dir = deep}).value(), walk_engine);

  fs::remove(env_engine / "app/main.py");
  test::write_file(env_engine / "app/main.py", "");
  const fs::path exe_dir = t.path() / "bin";
  test::write_file(exe_dir / "engine/app/main.py", "");
  EXPECT_EQ(locate_engine_dir({.env_dir = env_engine, .executable_dir = exe_dir, .current_dir = deep}).value(),
            env_engine);
  EXPECT_EQ(locate_engine_dir({.executable_dir = exe_dir, .current_dir = deep}).value(), exe_dir / "engine");

  // Eight levels below: out of reach.
  const fs::path too_deep = checkout / "1/2/3/4/5/6/7/8";
  fs::create_directories(too_deep);
  EXPECT_EQ(locate_engine_dir({.current_dir = too_deep}).error(), "could not locate the production-engine folder");
  EXPECT_EQ(locate_engine_dir({.current_dir = checkout / "1/2/3/4/5/6/7"}).value(), walk_engine);
}

TEST(EngineFolder, RelativeOverrideBecomesAbsolute) {
  TempDir t;
  test::write_file(t.path() / "eng/app/main.py", "");
  auto old = fs::current_path();
  fs::current_path(t.path());
  auto found = locate_engine_dir({.env_dir = fs::path("eng")});
  fs::current_path(old);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, t.path() / "eng");
}

TEST(EnginePython, VenvThenOverrideThenError) {
  TempDir t;
  const fs::path dir = t.path();
  const fs::path other = t.path() / "elsewhere/python3";
  test::write_file(other, "");
  {
    ScopedEnv python("VEXA_PYTHON", std::nullopt);
    EXPECT_EQ(choose_engine_python(dir).error(),
              "python.exe not found next to the engine at " + (dir / ".venv/bin/python").string());
  }
  {
    ScopedEnv python("VEXA_PYTHON", (t.path() / "missing").string());
    EXPECT_FALSE(choose_engine_python(dir).has_value());
  }
  {
    ScopedEnv python("VEXA_PYTHON", other.string());
    EXPECT_EQ(choose_engine_python(dir).value(), other);
  }
  {
    // A relative override is taken from the current folder, not the engine's.
    auto old = fs::current_path();
    fs::current_path(t.path());
    ScopedEnv python("VEXA_PYTHON", "elsewhere/python3");
    auto chosen = choose_engine_python(dir / "engine");
    fs::current_path(old);
    EXPECT_EQ(chosen.value(), other);
  }
  {
    ScopedEnv python("VEXA_PYTHON", other.string());
    test::write_file(dir / ".venv/bin/python", "");
    EXPECT_EQ(choose_engine_python(dir).value(), dir / ".venv/bin/python");
  }
}

TEST(EnginePython, ErrorShowsTheFolderAsText) {
  TempDir t;
  const fs::path dir = t.path() / "eng\xFF";
  fs::create_directories(dir);
  ScopedEnv python("VEXA_PYTHON", "\xFF/not-text");  // not UTF-8: counts as unset
  EXPECT_EQ(choose_engine_python(dir).error(),
            "python.exe not found next to the engine at " + t.path().string() + "/eng\xEF\xBF\xBD/.venv/bin/python");
}

TEST(EngineDatabase, UnderTheDataFolderWhichIsCreated) {
  TempDir t;
  {
    ScopedEnv xdg("XDG_DATA_HOME", (t.path() / "data").string());
    EXPECT_EQ(engine_database_url(), "sqlite:///" + (t.path() / "data/VexaStudio/vexa_studio.db").string());
    EXPECT_TRUE(fs::is_directory(t.path() / "data/VexaStudio"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", (t.path() / "home").string());
    EXPECT_EQ(engine_database_url(), "sqlite:///" + (t.path() / "home/.local/share/VexaStudio/vexa_studio.db").string());
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(engine_database_url(), "sqlite:////tmp/VexaStudio/VexaStudio/vexa_studio.db");
    EXPECT_TRUE(fs::is_directory("/tmp/VexaStudio/VexaStudio"));
  }
}

TEST(EngineStart, ProcessRecord) {
  TempDir t;
  auto options = engine_start_options(t.path(), "/py/python", 8017, "sqlite:////d/vexa_studio.db");
  EXPECT_EQ(options.program, "/py/python");
  EXPECT_EQ(options.args,
            (std::vector<std::string>{"-m", "uvicorn", "app.main:app", "--host", "127.0.0.1", "--port", "8017"}));
  EXPECT_EQ(options.cwd, t.path().string());
  using Env = std::vector<std::pair<std::string, std::string>>;
  Env expected{{"PYTHONPATH", t.path().string()},
               {"VEXA_DATABASE_URL", "sqlite:////d/vexa_studio.db"},
               {"VEXA_ENGINE_PORT", "8017"},
               {"VEXA_CORS_ORIGINS",
                "http://localhost:5173,http://127.0.0.1:5173,http://vexa.localhost,https://vexa.localhost,vexa://localhost"}};
  EXPECT_EQ(options.env_set, expected);
  EXPECT_EQ(options.streams, platform::Streams::null_device);
  EXPECT_EQ(options.group, platform::Group::new_session);
  EXPECT_EQ(options.death_signal, platform::DeathSignal::kill);

  test::write_file(t.path() / "bin/yt-dlp", "");
  expected.emplace_back("VEXA_YTDLP", (t.path() / "bin/yt-dlp").string());
  EXPECT_EQ(engine_start_options(t.path(), "/py/python", 8017, "sqlite:////d/vexa_studio.db").env_set, expected);
}

}  // namespace
}  // namespace vexa
