/*
 * Holds the program's help texts as constant strings and prints them in four forms: short usage,
 * full documentation, documentation with the long options, and the two-line version banner. The
 * usage text is a format whose placeholders are filled with the program name through print_out,
 * while the documentation pieces spell the name out and go through write_out without arguments.
 * The documentation is stored in consecutive pieces, so that both long printers share them and
 * differ only in whether the long options are put in. The functions keep no state and may be
 * called in any order.
 */
#include "base/texts.h"

#include <string>
#include <string_view>

#include "base/run_options.h"
#include "platform/console.h"

namespace vemo {

namespace {

// Both placeholders take the fixed name: the title's and the synopsis's.
constexpr const char* USAGE_TEXT =
    "%s - find duplicate files across directories and disks\n"
    "Version 1.01, by the vemo developers\n"
    "    This program comes with no warranty whatsoever.\n"
    "    Run it with the option -? for details.\n"
    "    It is free software: you may redistribute it under certain conditions.\n"
    "\n"
    "usage: %s [-ma] [-m[cdns]] [-oa|d] [-sd|n|s] [-ilv?] path [...]\n"
    "       where 'path' is the starting directory for finding\n"
    "       duplicate files.\n"
    "matching criteria: (default = -mdns)\n"
    "       -ma - consider name, size, date/time and contents\n"
    "       -m[cdns] - set the combination of matching criteria\n"
    "           c - file contents must match, implies 's' (sizes must match)\n"
    "           d - date/time of files must match\n"
    "           n - names must match\n"
    "           s - size of files must match\n"
    "sorting criteria: (default = -oa -sn)\n"
    "       -oa|d - sort in ascending/descending order\n"
    "       -sd|n|s - set the sorting criteria\n"
    "           d - sort output by date/time\n"
    "           n - sort output by name\n"
    "           s - sort output by size\n"
    "options:\n"
    "       -i - interactive delete\n"
    "       -l - long listing of duplicate files\n"
    "       -v - verbose, print statistics\n"
    "       -vv - very verbose, also print activity report\n"
    "       -? - print full documentation and exit\n";

// From the banner to the sorting keys.
constexpr const char* DOCUMENTATION_CRITERIA =
    "vemo - find duplicate files across directories and disks\n"
    "Version 1.01, by the vemo developers\n"
    "\n"
    "General Idea:\n"
    "\n"
    "    vemo finds duplicate files on one or more disks. It walks every\n"
    "    directory tree you name, on a single disk or on several, and then\n"
    "    compares all the files it found with one another, so a copy on one\n"
    "    disk is found even when the original lives on another. You choose\n"
    "    what makes two files duplicates and in which order the groups of\n"
    "    duplicates are shown. In interactive delete mode each group becomes\n"
    "    a menu, and vemo asks which of its files you want deleted. At the\n"
    "    end it can print a statistical summary of what it found.\n"
    "\n"
    "Usage:\n"
    "\n"
    "    vemo [-ma] [-m[cdns]] [-oa|d] [-sd|n|s] [-ilv?] path [...]\n"
    "\n"
    "    'path' is a directory where the search for duplicates starts; every\n"
    "    directory below it is searched too. Name as many paths as you like:\n"
    "    all of them are searched before anything is reported, so duplicates\n"
    "    are found between them as well as within each. A path may be\n"
    "    absolute or relative to the current directory, written the way your\n"
    "    system writes paths, for example /home/me or ../backup where there\n"
    "    are no drive letters, or C:\\, D:\\GAMES or A: where there are.\n"
    "\n"
    "    Options come before the first path; anything after a path is taken\n"
    "    as another path, and -- ends the options explicitly. Option letters\n"
    "    may be written in either case (-L is -l), and options without an\n"
    "    argument may share one dash (-ilv is -i -l -v).\n"
    "\n"
    "Matching criteria:\n"
    "\n"
    "    Two files are duplicates when they agree in every criterion that is\n"
    "    switched on. There are four: the file name, the size in bytes, the\n"
    "    date and time the file was last modified, and the contents. By\n"
    "    default names, modification date/times and sizes must match, just\n"
    "    as if -mdns had been given. The letters may be combined in one\n"
    "    option (-mns) or spread over several (-mn -ms); they add up.\n"
    "\n"
    "        -ma      All. Names, sizes, date/times and contents must all\n"
    "                 match. It cannot be combined with c, d, n or s.\n"
    "        -mc      Contents. The files must hold the same bytes. This\n"
    "                 implies s, as files of different sizes never have the\n"
    "                 same contents. Comparing contents means reading the\n"
    "                 files, which takes far longer than the other tests.\n"
    "                 Without n it finds copies that were renamed.\n"
    "        -md      Dates. The modification dates and times must match.\n"
    "        -mn      Names. The file names must match.\n"
    "        -ms      Sizes. The sizes must match.\n"
    "\n"
    "Sorting criteria:\n"
    "\n"
    "    By default the groups are listed in order of file name, and files\n"
    "    of one name in order of their directory paths. Choosing a sort key\n"
    "    makes it the primary key; names and paths then remain the secondary\n"
    "    key, deciding the order of files that are equal in the primary one.\n"
    "    The order may be ascending or descending. The defaults are -oa -sn.\n"
    "\n"
    "    Performance suffers noticeably when the primary sort key is not one\n"
    "    of the matching criteria, for example -ss with -mn: the files of a\n"
    "    group then lie scattered over the whole sorted list instead of next\n"
    "    to each other, and every file has to be checked against all the\n"
    "    files after it.\n"
    "\n"
    "        -oa|d    Ordering. a lists in ascending order (the lowest name,\n"
    "                 smallest size or oldest date first), d in descending\n"
    "                 order.\n"
    "        -sd|n|s  The primary sort key:\n"
    "                 d - sort by modification date/time\n"
    "                 n - sort by name\n"
    "                 s - sort by size\n";

// The options.
constexpr const char* DOCUMENTATION_OPTIONS =
    "\n"
    "Options:\n"
    "\n"
    "        -i       Interactive delete. Each group of duplicates is shown\n"
    "                 as a numbered menu, followed by a question asking which\n"
    "                 files to delete. Type the numbers of the entries to\n"
    "                 delete and press Enter, or press just Enter to keep\n"
    "                 every file of the group. Separate the numbers by commas\n"
    "                 or spaces, and write a range as its lower and upper\n"
    "                 limit joined by a dash: \"1,3\" and \"1 3\" both delete\n"
    "                 entries 1 and 3, and \"2-4 6\" deletes 2, 3, 4 and 6.\n"
    "                 If the answer cannot be understood, the menu is shown\n"
    "                 again. A menu holds at most 20 files; more duplicates\n"
    "                 of the same file follow in a menu of their own.\n"
    "        -l       Long listing. Shows the modification date/time and the\n"
    "                 size of each duplicate file in front of its full path.\n"
    "        -v       Verbose. At the end, prints the number of files seen\n"
    "                 and of duplicates found, their total sizes and some\n"
    "                 averages, and in interactive mode the bytes deleted.\n"
    "        -vv      Very verbose. As -v, and also reports the directories\n"
    "                 searched and, in interactive mode, each file deleted.\n"
    "        -?       Prints this documentation and exits.\n";

// What --help adds after the options: the long options.
constexpr const char* DOCUMENTATION_LONG_OPTIONS =
    "\n"
    "Long options:\n"
    "\n"
    "    These come before the first path, each as one argument spelled\n"
    "    exactly as shown (--format=json, not --format json).\n"
    "\n"
    "        --format=json|fdupes|null\n"
    "                 Prints the groups for a program to read, in place of\n"
    "                 the listing: json, one JSON object per line for each\n"
    "                 group (and with -v a last one with the statistics);\n"
    "                 fdupes, one path per line and a blank line after each\n"
    "                 group; null, each path ended by a NUL byte and each\n"
    "                 group by one more. Standard output then holds the\n"
    "                 format alone; every message goes to standard error.\n"
    "                 It cannot be used with -i.\n"
    "        --exclude=GLOB\n"
    "                 Leaves out every file and directory whose name, or\n"
    "                 whose path below the path named, matches GLOB (* and ?\n"
    "                 stay within one name, [...] is a class). A directory\n"
    "                 left out is never opened. May be given many times.\n"
    "        --min-size=SIZE, --max-size=SIZE\n"
    "                 Leaves out files smaller or larger than SIZE bytes;\n"
    "                 K, M, G and T after the number multiply it by 1024,\n"
    "                 1024^2, 1024^3 and 1024^4. The bounds are included.\n"
    "        --one-file-system\n"
    "                 Enters no directory on another file system (another\n"
    "                 drive or volume) than the path named.\n"
    "        --keep=first|oldest|newest\n"
    "                 With -mc or -ma, and in place of the listing: keeps\n"
    "                 one file of each group, the first listed, the oldest\n"
    "                 or the newest, and deletes the others, each only once\n"
    "                 the kept file is found to hold its bytes still. Each\n"
    "                 delete prints \"Deleted\" and the path; each file kept\n"
    "                 for a reason is named on standard error.\n"
    "        --keep-under=PATH\n"
    "                 With --keep: acts only on groups with a file below\n"
    "                 PATH, keeps the first such file, and deletes no file\n"
    "                 below PATH. May be given many times.\n"
    "        --dry-run\n"
    "                 With --keep: prints \"would delete\" and the path of\n"
    "                 each file it would delete, and deletes nothing.\n"
    "\n"
    "    Files left out are not listed and not counted by -v.\n";

// The closing sections.
constexpr const char* DOCUMENTATION_CLOSING =
    "\n"
    "Comparison with the companion tool:\n"
    "\n"
    "    vemo has a companion tool that compares two given directories file\n"
    "    by file and lists what differs between them. That tool answers the\n"
    "    question \"how do these two copies of a tree differ?\"; vemo answers\n"
    "    \"which files do I have more than once, anywhere?\". vemo needs no\n"
    "    idea of where the copies might be: it looks at every file under\n"
    "    every path you give it, and it can remove the extra copies.\n"
    "\n"
    "Licence:\n"
    "\n"
    "    vemo is free software. You may use it, copy it and give it to\n"
    "    others, alone or together with other software, provided that this\n"
    "    documentation goes with it unchanged and that nothing is charged\n"
    "    for it beyond the cost of copying. It is offered as it is, with no\n"
    "    warranty of any kind: you use it at your own risk, and the authors\n"
    "    are not liable for any loss it may cause. Files deleted in\n"
    "    interactive mode are gone for good, so read each menu with care.\n"
    "\n"
    "Author:\n"
    "\n"
    "    vemo is written and maintained by the vemo developers. Reports of\n"
    "    faults, suggestions and questions are welcome through the project's\n"
    "    usual channels.\n";

}  // namespace

// The name is passed twice because the text has two placeholders, one opening the title line and
// one after "usage:". Arguments and placeholders must stay equal in number: a third %s in the text
// would need a third argument here. The text is used as a format, so a percent sign added to it
// for any other purpose would be taken as part of a placeholder.
void print_usage() { print_out(USAGE_TEXT, PROGRAM_NAME, PROGRAM_NAME); }

// Builds the documentation from three pieces written back to back with nothing added between them.
// Each piece therefore ends with a newline, and each one after the first begins with an empty
// line, which gives the blank line above its first heading. A piece without that leading newline
// would put its heading directly under the previous section.
void print_documentation() {
    // This piece must come first, since it opens with the title and version lines. They are a
    // second copy of the first two lines of the usage text, with the name written out, so a change
    // of title or version has to be made in both places.
    write_out(DOCUMENTATION_CRITERIA);
    // Continues straight after the sorting keys. The piece's leading newline separates "Options:"
    // from the "s - sort by size" line that ends the piece before.
    write_out(DOCUMENTATION_OPTIONS);
    // Ends the documentation with the comparison, licence and author sections. It follows the
    // options directly here, whereas print_help puts one more piece in between.
    write_out(DOCUMENTATION_CLOSING);
}

// Writes the same three pieces as print_documentation, in the same order, with one more in the
// third place. A new documentation piece has to be added to both functions, because cutting the
// long options out of this output must leave exactly what print_documentation writes.
void print_help() {
    write_out(DOCUMENTATION_CRITERIA);
    write_out(DOCUMENTATION_OPTIONS);
    // Must stand between the options and the closing sections. The piece has its own leading blank
    // line and final newline like its neighbours, so it can be put in or left out without changing
    // the spacing around it.
    write_out(DOCUMENTATION_LONG_OPTIONS);
    write_out(DOCUMENTATION_CLOSING);
}

// Cut from the usage text itself, so the two can never disagree; the title
// line holds the first placeholder and the version line none.
void print_version() {
    // A view is enough for searching and cutting, as the usage text is a constant that lives as
    // long as the program. Nothing is copied until the banner is built.
    const std::string_view usage = USAGE_TEXT;
    // The inner find gives the newline ending the title, and the outer one starts just past it and
    // gives the newline ending the version line. In the present text these are at indexes 54 and
    // 91, so version_end is 91. The text must keep at least two newlines: with fewer, the search
    // yields npos, npos + 1 wraps round to 0 below, and the banner comes out empty.
    const std::size_t version_end = usage.find('\n', usage.find('\n') + 1);
    // The + 1 keeps the version line's own newline: with version_end at 91, the first 92
    // characters are taken. The copy into a string is needed because a view into the middle of the
    // text has no terminating NUL at its end. Passing the view's data pointer instead would print
    // the whole usage text and reach the second placeholder without an argument for it.
    const std::string banner(usage.substr(0, version_end + 1));
    // The banner is still a format at this point, with its placeholder unfilled, so it goes
    // through print_out with the name rather than through write_out. One argument is enough, since
    // the cut ends before the synopsis line that holds the second placeholder.
    print_out(banner.c_str(), PROGRAM_NAME);
}

}  // namespace vemo
