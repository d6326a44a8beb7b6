// XCOPY: copies a file pattern and, on request, the folders below it.
//
// Understands the switches the utility passes (/s /e /i /r /y) and answers
// with the exit codes of the system command it stands in for:
//   0 files copied, 1 nothing found to copy, 4 bad parameters or source,
//   5 a write failed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    bool subdirs = false;      // /s
    bool empty = false;        // /e
    bool assumeDir = false;    // /i
    bool readOnly = false;     // /r
    bool noPrompt = false;     // /y
};

struct Outcome {
    fs::path destRoot;  // never copied into itself when it lies below the source
    long copied = 0;
    long found = 0;
    bool writeFailed = false;
    bool overwriteAll = false;
};

std::string toPosix(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string lower(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool hasWildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

// "*.*" and "*" take every file, dotted or not, as the original command does.
bool matches(const std::string &pattern, const std::string &name) {
    if (pattern == "*.*" || pattern == "*") return true;
    return fnmatch(lower(pattern).c_str(), lower(name).c_str(), 0) == 0;
}

bool askOverwrite(const fs::path &target, Outcome &out) {
    if (out.overwriteAll) return true;
    std::cout << "Overwrite " << target.string() << " (Yes/No/All)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    const char c = answer.empty() ? 'n' : static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    if (c == 'a') out.overwriteAll = true;
    return c == 'y' || c == 'a';
}

void copyOne(const fs::path &src, const fs::path &dst, const Options &opt, Outcome &out) {
    ++out.found;
    std::error_code ec;
    const bool exists = fs::exists(dst, ec);
    if (exists && !opt.noPrompt && !askOverwrite(dst, out)) return;
    if (exists) {
        auto st = fs::status(dst, ec);
        const bool locked = !ec && (st.permissions() & fs::perms::owner_write) == fs::perms::none;
        if (locked) {
            if (!opt.readOnly) {
                std::cerr << "Access denied - " << dst.string() << "\n";
                out.writeFailed = true;
                return;
            }
            fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add, ec);
        }
    }
    fs::create_directories(dst.parent_path(), ec);
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::cerr << "File creation error - " << ec.message() << " (" << dst.string() << ")\n";
        out.writeFailed = true;
        return;
    }
    std::cout << src.string() << "\n";
    ++out.copied;
}

void copyTree(const fs::path &srcDir, const std::string &pattern, const fs::path &dstDir,
              const Options &opt, Outcome &out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(srcDir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path().filename() < b.path().filename(); });
    for (const auto &e : entries) {
        std::error_code fec;
        if (e.is_regular_file(fec) && matches(pattern, e.path().filename().string()))
            copyOne(e.path(), dstDir / e.path().filename(), opt, out);
    }
    if (!opt.subdirs) return;
    for (const auto &e : entries) {
        std::error_code fec;
        if (!e.is_directory(fec)) continue;
        if (fs::equivalent(e.path(), out.destRoot, fec)) continue;
        const fs::path sub = dstDir / e.path().filename();
        if (opt.empty) {
            fs::create_directories(sub, fec);
            if (fec) out.writeFailed = true;
        }
        copyTree(e.path(), pattern, sub, opt, out);
    }
}

// The system command reads its own command line, where a backslash never
// escapes a quote. Split by the usual rules, a quoted folder that ends in a
// backslash ("D:\prompts\" /s) swallows its closing quote and the switches
// after it; such an argument is taken apart again here.
std::vector<std::string> commandWords(int argc, char **argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const size_t quote = a.find('"');
        if (quote == std::string::npos) {
            words.push_back(a);
            continue;
        }
        words.push_back(a.substr(0, quote) + "\\");
        std::string rest = a.substr(quote + 1), word;
        for (char c : rest + ' ') {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return words;
}

int usage(const std::string &why) {
    std::cerr << why << "\n";
    return 4;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::vector<std::string> names;
    for (const std::string &a : commandWords(argc, argv)) {
        // Both "/s" and "-s" are switches; an absolute path has a second slash or a backslash.
        const bool isSwitch = a.size() == 2 && (a[0] == '/' || a[0] == '-');
        if (!isSwitch) {
            names.push_back(a);
            continue;
        }
        switch (std::tolower(static_cast<unsigned char>(a[1]))) {
        case 's': opt.subdirs = true; break;
        case 'e': opt.subdirs = opt.empty = true; break;
        case 'i': opt.assumeDir = true; break;
        case 'r': opt.readOnly = true; break;
        case 'y': opt.noPrompt = true; break;
        case '-':
        default: return usage("Invalid switch - " + a);
        }
    }
    if (names.empty()) return usage("Invalid number of parameters");
    if (names.size() > 2) return usage("Too many parameters - " + names[2]);

    fs::path source(toPosix(names[0]));
    std::string pattern = "*.*";
    std::error_code ec;
    fs::path srcDir;
    bool singleFile = false;
    if (hasWildcard(source.filename().string())) {
        pattern = source.filename().string();
        srcDir = source.parent_path();
        if (srcDir.empty()) srcDir = ".";
    } else if (fs::is_directory(source, ec)) {
        srcDir = source;
    } else if (fs::is_regular_file(source, ec)) {
        srcDir = source.parent_path();
        if (srcDir.empty()) srcDir = ".";
        pattern = source.filename().string();
        singleFile = true;
    } else {
        std::cerr << "File not found - " << source.filename().string() << "\n";
        return 4;
    }
    if (!fs::is_directory(srcDir, ec)) {
        std::cerr << "Invalid path - " << srcDir.string() << "\n";
        return 4;
    }

    fs::path dest = names.size() > 1 ? fs::path(toPosix(names[1])) : fs::current_path(ec);
    const bool destIsDir = fs::is_directory(dest, ec);
    if (!destIsDir && fs::exists(dest, ec) && !singleFile) {
        std::cerr << "Cannot perform a cyclic copy or copy many files onto one - " << dest.string() << "\n";
        return 4;
    }
    Outcome out;
    out.destRoot = dest;
    if (singleFile && !destIsDir && !opt.assumeDir) {
        copyOne(source, dest, opt, out);
    } else {
        // A missing destination is a folder here: with /i by request, and without
        // it too, since there is nobody to ask whether it names a file.
        fs::create_directories(dest, ec);
        if (ec) {
            std::cerr << "Unable to create directory - " << dest.string() << "\n";
            return 5;
        }
        copyTree(srcDir, pattern, dest, opt, out);
    }
    std::cout << out.copied << " File(s) copied\n";
    if (out.writeFailed) return 5;
    if (out.found == 0) {
        std::cerr << "File not found - " << pattern << "\n";
        return 1;
    }
    return 0;
}
