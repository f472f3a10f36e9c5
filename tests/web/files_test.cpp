/*
 * Tests web::list_folder, read_folder_file, save_folder_file and folder_file_path against a
 * scratch folder made for each test. The Folder fixture creates a work folder inside a temporary
 * root and puts outside.cfg beside it holding "secret", so any read, write or listing that escapes
 * the work folder would show. The tests cover the listing's order and kinds, whole-file
 * replacement with no leftover temporary, create-only saves, refused names, and failed saves that
 * keep the old file.
 */
#include "web/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace orvhost {

namespace fs = std::filesystem;

namespace {

// A scratch folder with a sibling outside it, so that an escape would be seen.
class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random number in the name keeps separate runs from sharing a folder in the common
        // case.
        root_ = fs::temp_directory_path() / ("orvhost-files-" + std::to_string(std::random_device{}()));
        dir_ = root_ / "work";
        fs::create_directories(dir_);
        write(root_ / "outside.cfg", "secret");
    }
    // remove_all deletes the root with everything in it, including the symlinks some tests create.
    void TearDown() override { fs::remove_all(root_); }

    // Binary mode leaves bytes untranslated. The temporary stream is closed at the end of the
    // statement, so the file is complete on return.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file. A file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir() const { return dir_.string(); }

    fs::path root_, dir_;
};

// Files are written in several places: hidden, inside a subfolder, a folder named like a config,
// and a link to the outside file. None of these may appear in the listing.
TEST_F(Folder, ListsOnlyTheRegularFilesOfTheFolderItselfWithTheirKinds)
{
    write(dir_ / "site.cfg", "call X");
    write(dir_ / "b.CONF", "");
    write(dir_ / "a.rul", "x");
    write(dir_ / "z.rules", "x");
    write(dir_ / "fw.HEX", "x");
    write(dir_ / "notes.txt", "x");
    write(dir_ / ".hidden.cfg", "x");
    fs::create_directory(dir_ / "sub.cfg");
    write(dir_ / "sub.cfg" / "inner.cfg", "x");
    fs::create_symlink(root_ / "outside.cfg", dir_ / "link.cfg");

    std::string shown;
    for (const web::FileEntry& f : web::list_folder(dir())) shown += f.name + ":" + f.kind + " ";
    // Names are in order, and extensions are matched without regard to case: ".CONF" is config,
    // ".HEX" is hex, and ".txt" falls to other.
    EXPECT_EQ(shown, "a.rul:rules b.CONF:config fw.HEX:hex notes.txt:other site.cfg:config z.rules:rules ");
    auto files = web::list_folder(dir());
    // The last entry is z.rules, which holds one byte.
    EXPECT_EQ(files.back().size, 1u);
    EXPECT_GT(files.back().mtime, 1600000000);
}

TEST_F(Folder, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    write(dir_ / "site.cfg", "old text that is longer");
    web::FileResult r = web::save_folder_file(dir(), "site.cfg", "new", false);
    EXPECT_EQ(r.status, web::FileStatus::ok) << r.message;
    EXPECT_EQ(read(dir_ / "site.cfg"), "new");
    // Exactly one entry means the save left no temporary file beside site.cfg.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    std::string back;
    EXPECT_EQ(web::read_folder_file(dir(), "site.cfg", back).status, web::FileStatus::ok);
    EXPECT_EQ(back, "new");
    // The length argument keeps the NUL, so all four bytes, including 0xff, must come back
    // unchanged.
    std::string binary("a\0b\xff", 4);
    EXPECT_EQ(web::save_folder_file(dir(), "img.hex", binary, false).status, web::FileStatus::ok);
    EXPECT_EQ(read(dir_ / "img.hex"), binary);
}

// The temporary name does not grow with the file's: the longest names a folder takes save.
TEST_F(Folder, NamesUpToTheLimitSave)
{
    // The name is length - 4 'n' characters plus ".cfg", so its full length is 242 or 255. Each
    // name is saved twice, so the second save replaces an existing file.
    for (std::size_t length : {242u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".cfg";
        SCOPED_TRACE(length);
        web::FileResult r = web::save_folder_file(dir(), name, "x", false);
        EXPECT_EQ(r.status, web::FileStatus::ok) << r.message;
        EXPECT_EQ(web::save_folder_file(dir(), name, "y", false).status, web::FileStatus::ok);
        EXPECT_EQ(read(dir_ / name), "y");
    }
}

TEST_F(Folder, CreateRefusesAnExistingFileAndKeepsIt)
{
    write(dir_ / "site.cfg", "keep");
    // The last argument true asks for a new file only. An existing one is refused and its text is
    // kept.
    EXPECT_EQ(web::save_folder_file(dir(), "site.cfg", "lost", true).status, web::FileStatus::exists);
    EXPECT_EQ(read(dir_ / "site.cfg"), "keep");
    EXPECT_EQ(web::save_folder_file(dir(), "new.cfg", "made", true).status, web::FileStatus::ok);
    EXPECT_EQ(read(dir_ / "new.cfg"), "made");
}

TEST_F(Folder, NothingOutsideTheFolderIsReadOrWritten)
{
    fs::create_symlink(root_ / "outside.cfg", dir_ / "link.cfg");
    fs::create_directory(dir_ / "sub");
    std::string out;
    // Each name is refused or reported missing. Refused names are also tried for saving and for
    // folder_file_path.
    const struct {
        const char* name;
        web::FileStatus status;
    } cases[] = {
        {"../outside.cfg", web::FileStatus::bad_name},
        {"link.cfg", web::FileStatus::bad_name},  // a link could lead anywhere
        {"sub", web::FileStatus::bad_name},
        {"missing.cfg", web::FileStatus::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(web::read_folder_file(dir(), c.name, out).status, c.status);
        if (c.status == web::FileStatus::bad_name) {
            EXPECT_EQ(web::save_folder_file(dir(), c.name, "x", false).status, c.status);
            // folder_file_path gives an empty string for a refused name.
            EXPECT_EQ(web::folder_file_path(dir(), c.name), "");
        }
    }
    EXPECT_EQ(read(root_ / "outside.cfg"), "secret");
    // The link itself must survive. Only its target was guarded.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.cfg"));
}

TEST_F(Folder, AFailedSaveLeavesTheOldFile)
{
    write(dir_ / "site.cfg", "keep");
    // A folder that is gone: the temporary file cannot be made, the save fails with a reason.
    web::FileResult r = web::save_folder_file((dir_ / "gone").string(), "site.cfg", "x", false);
    EXPECT_EQ(r.status, web::FileStatus::failed);
    EXPECT_FALSE(r.message.empty());
    // The name is taken by a folder: the rename fails and the temporary file is removed.
    fs::create_directory(dir_ / "taken.cfg");
    fs::create_directory(dir_ / "taken.cfg" / "inside");
    // Only failure is required here; the exact status is not fixed.
    EXPECT_NE(web::save_folder_file(dir(), "taken.cfg", "x", false).status, web::FileStatus::ok);
    EXPECT_EQ(read(dir_ / "site.cfg"), "keep");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    // Two entries, site.cfg and the taken.cfg folder, so the failed save left no temporary file
    // behind.
    EXPECT_EQ(entries, 2);
}

}  // namespace

}  // namespace orvhost
