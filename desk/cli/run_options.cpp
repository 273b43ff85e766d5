/*
 * Parses the arguments of `Quillan run` into RunOptions and builds its usage text. The option list
 * is built once from the platform descriptors, so names, help texts and sort choices follow
 * platform_infos(). Both run_usage_text and parse_run_arguments walk that same list. Parsing stops
 * at the first problem and returns an Error result carrying one message. Otherwise each option is
 * checked, kept within its range and copied into the options, and the pacing options are folded
 * into one space-separated string of key=value items.
 */
#include "desk/cli/run_options.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <string_view>
#include <vector>

#include "desk/core/accounts.h"
#include "desk/core/pacing.h"
#include "desk/core/platform_info.h"
#include "desk/team/team_ledger.h"

namespace desk::cli {

namespace {

// The platforms' names joined for a message: "a, b, c or d" (or with `sep`).
std::string platformNames(const char* sep = nullptr)
{
    std::string text;
    const auto& all = platform_infos();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Without sep, the last pair is joined by " or ": three names a, b, c give "a, b or c".
        // With sep "|" they give "a|b|c".
        if (i > 0)
            text += sep ? sep : (i + 1 == all.size() ? " or " : ", ");
        text += all[i].name;
    }
    return text;
}

// The platforms whose page has a sort box (for --sort).
std::vector<const PlatformInfo*> sortingPlatforms()
{
    // Holds pointers to the entries platform_infos() returns, not copies of them.
    std::vector<const PlatformInfo*> list;
    for (const auto& info : platform_infos())
        if (!info.sortChoices.empty())
            list.push_back(&info);
    return list;
}

// A sort choice's short name: the box's text after its prefix ("店铺筛选-销量": 销量).
QString shortSortName(const SortChoice& choice)
{
    const QString full = QString::fromUtf8(choice.text);
    // indexOf gives -1 when there is no '-', so mid(0) returns the whole text. Otherwise the part
    // after the first '-' is kept.
    return full.mid(full.indexOf('-') + 1);
}

// "overall, sales, price, reviews, new (or 综合, 销量, 价格, 评论数, 新品, or the number 0, 5, 4, 2, 1)",
// or "… reviews or new …" with orBeforeLast.
std::string sortChoicesText(const std::vector<SortChoice>& choices, const char* numbersLead, bool orBeforeLast)
{
    std::string english, chinese, numbers;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const SortChoice& choice = choices[i];
        // sep is taken from english before it grows, so all three lists put ", " between items and
        // nothing before the first.
        const char* sep = english.empty() ? "" : ", ";
        // With orBeforeLast the last English name follows " or " instead: sales, price, new
        // becomes "sales, price or new". The Chinese and number lists keep their commas.
        english += (orBeforeLast && i > 0 && i + 1 == choices.size() ? " or " : sep) + std::string(choice.englishName);
        chinese += sep + shortSortName(choice).toStdString();
        numbers += sep + std::to_string(choice.number);
    }
    // numbersLead goes before the numbers: "or the number " in the help text, "or " in the --sort
    // error message.
    return english + " (or " + chinese + ", " + numbersLead + numbers + ")";
}

std::string sortHelp()
{
    // One sentence per platform that has sort choices, joined by "; ". The text is empty when no
    // platform has any.
    std::string text;
    for (const PlatformInfo* info : sortingPlatforms())
        text += std::string(text.empty() ? "" : "; ") + info->englishName +
                " shop runs: " + sortChoicesText(info->sortChoices, "or the number ", false) + ".";
    return text;
}

std::string shopHelp()
{
    std::string notes;
    for (const auto& info : platform_infos())
        if (*info.run.shopTargetNote)
            notes += std::string(notes.empty() ? " (" : "; ") + info.englishName + ": " + info.run.shopTargetNote;
    return "Shop run: the shop id" + notes + (notes.empty() ? "." : ").");
}

// The run delay a platform's page starts with, as its field shows it.
std::string defaultDelayText(const PlatformInfo& info)
{
    // Finds the delay field among the page's default controls by comparing control names. "?" is
    // shown when none matches.
    for (const auto& control : info.pageDefaults())
        if (std::string_view(control.control) == info.controls.delayField)
            return control.text;
    return "?";
}

std::string delayHelp()
{
    std::string text = "Run delay in milliseconds (default: the page's field";
    for (const auto& info : platform_infos())
        text += std::string(", ") + info.name + " " + defaultDelayText(info);
    return text + ").";
}

std::string catalogueHelp()
{
    std::string files;
    for (const auto& info : platform_infos())
        files += std::string(files.empty() ? "" : ", ") + info.name + ".json";
    return "With the sandbox (implied): serve the products of this folder (" + files + ") instead of the shipped ones.";
}

const QList<QCommandLineOption>& options()
{
    // Built on the first call and reused afterwards. Entries with a third value take a value; the
    // others are flags. The last name of each entry is the one the parser is asked about later,
    // e.g. "help" for {"h", "help"}.
    static const QList<QCommandLineOption> list{
        {"platform", QString::fromStdString(platformNames() + "."), "name"},
        {"shop", QString::fromStdString(shopHelp()), "id"},
        {"keyword", "Keyword run: opens the platform's search for the text, then gathers.", "text"},
        {"pages", "Keyword runs: result pages to gather at most.", "n"},
        {"delay", QString::fromStdString(delayHelp()), "ms"},
        {"sort", QString::fromStdString(sortHelp()), "order"},
        {"out",
         "Output file; the format follows the extension: .csv (GBK, as the export writes it) or .xlsx "
         "(Excel workbook).",
         "file"},
        {"utf8", "With a .csv file: UTF-8 with a byte-order mark and the column 销量(数值), as Excel opens it."},
        {"append", "Keep the rows already in the output file and add only rows whose link it lacks (.csv files "
                   "of the same encoding and columns as this run writes; any other file is left alone, code 6)."},
        {"on-verification", "stop (default): end with code 3; wait: keep the run going.", "stop|wait"},
        {"timeout", "Time limit of the whole run in seconds (code 5 when it runs out).", "seconds"},
        {"wait-lock", "Wait this long for the desk or another run to free the data directory (default 0).", "seconds"},
        {"data-dir", "Data directory (else TARNWICK_DATA_DIR, else the program's folder).", "dir"},
        {"account",
         "Run with this account's browser profile and saved login (Quillan account list; default: the account "
         "the platform's page uses).",
         "name"},
        {"team-db",
         "Push the run to the team database at its end (postgresql://USER@HOST/DB; else TARNWICK_TEAM_DB, else "
         "the data directory's setting). The password goes in PGPASSWORD or ~/.pgpass.",
         "url"},
        {"jitter",
         "Pacing: each wait of the run delay is the delay times a random factor from 1-J to 1+J (0 to 0.9; "
         "default: the data directory's pacing.ini, else off).",
         "j"},
        {"backoff",
         "Pacing: each verification in a row multiplies the delay by F (1 to 10; 1: off); needs --backoff-reset "
         "unless pacing.ini sets it.",
         "f"},
        {"backoff-cap", "Pacing: the largest multiplier the back-off reaches (F to 100; default F).", "c"},
        {"backoff-reset", "Pacing: pages with no verification that bring the set delay back (1 to 100000).", "n"},
        {"budget",
         "Pacing: pages the platform may turn in a day (Beijing time), over every run; a run that reaches it "
         "stops (code 11) and is continued another day (1 to 1000000).",
         "pages"},
        {"sandbox", "Run against the look-alike platform sites on loopback."},
        {"sandbox-catalogue", QString::fromStdString(catalogueHelp()), "dir"},
        {QStringList{"h", "help"}, "Show this help."},
    };
    return list;
}

std::optional<long long> wholeNumber(const QString& text, long long max)
{
    // Allows 1 to 12 digits only: no sign, no spaces, no empty text. At most 12 digits keep
    // toLongLong far from overflow before the max check.
    static const QRegularExpression digits("^[0-9]{1,12}$");
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const long long value = text.toLongLong();
    // "100001" with max 100000 is refused. Zero passes here, so callers that need at least 1 check
    // it themselves.
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<int> sortIndexOf(const std::vector<SortChoice>& choices, const QString& text)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const QString full = QString::fromUtf8(choices[i].text);
        // A choice matches by its full box text, its short name, its English name in any case, or
        // its number. The first match in list order wins.
        if (text == full || text == shortSortName(choices[i]) ||
            text.compare(choices[i].englishName, Qt::CaseInsensitive) == 0 ||
            text == QString::number(choices[i].number))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

ParsedArguments failure(std::string message)
{
    ParsedArguments result;
    result.kind = ParsedArguments::Kind::Error;
    result.error = std::move(message);
    return result;
}

}  // namespace

const char* platform_name(Platform platform) { return platform_info(platform).name; }

std::string run_usage_text()
{
    // The usage line lists the platform names with "|" between them.
    std::string text = "Usage: Quillan run --platform " + platformNames("|") +
                       " (--shop ID | --keyword TEXT) --out FILE [options]\n"
                       "\n"
                       "Runs one scrape with no window, with the desk's logins, and writes the rows to FILE.\n"
                       "\n"
                       "Options:\n";
    for (const auto& option : options()) {
        QString names;
        for (const auto& n : option.names())
            names += (names.isEmpty() ? "" : ", ") + QString(n.size() == 1 ? "-" : "--") + n;
        if (!option.valueName().isEmpty())
            names += " " + option.valueName().toUpper();
        // Names are padded to 32 characters so the descriptions line up in one column.
        text += "  " + names.leftJustified(32).toStdString() + " " + option.description().toStdString() + "\n";
    }
    text += "\n"
            "Exit codes: (in brackets, the summary line's outcome=)\n"
            "  0 finished (finished)\n"
            "  1 other failure: the browser did not start or was lost, the shop was not found (failed)\n"
            "  2 bad arguments (usage on stderr)\n"
            "  3 verification met (verification)\n"
            "  4 platform not reachable (unreachable) or login missing (login-required)\n"
            "  5 time limit (timeout)\n"
            "  6 output file not written, or --append onto a file of another encoding or other columns\n"
            "    (output-failed)\n"
            "  7 data directory in use (data-dir-busy)\n"
            "  8 finished and the output file written, but the run is not kept in the history (tarnwick.db\n"
            "    read-only, corrupt, from a newer version, locked or the disk full; stderr says which)\n"
            "    (not-kept)\n"
            "  9 empty: a result page was reached but no product was read; the page may have changed or\n"
            "    the login expired (empty)\n"
            "  10 short: the platform states more pages or products than were read (short)\n"
            "  11 the platform's daily page budget is spent (--budget or pacing.ini); the run goes on\n"
            "    another day as a stopped run does (budget)\n"
            "  130 SIGINT (interrupted); 143 SIGTERM (terminated)\n"
            "Rows gathered before a failure are kept in the output file.\n"
            "\n"
            "Examples:\n";
    for (const auto& info : platform_infos())
        if (*info.run.commandExample)
            text += std::string("  Quillan run ") + info.run.commandExample + "\n";
    return text;
}

ParsedArguments parse_run_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Lets "-platform" be read as "--platform" rather than as a run of one-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options());
    parser.addPositionalArgument("run", "The command.");
    // Unknown options and missing values end the parse with the parser's own message.
    if (!parser.parse(arguments))
        return failure(parser.errorText().toStdString());

    // Help is checked before the positional and required options, so "--help" alone succeeds as
    // long as the parse itself did.
    if (parser.isSet("help")) {
        ParsedArguments help;
        help.kind = ParsedArguments::Kind::Help;
        return help;
    }
    const QStringList positional = parser.positionalArguments();
    // The command word arrives as a positional argument, so exactly one positional, "run", is
    // allowed. "run extra" fails on "extra".
    if (positional.isEmpty() || positional.front() != "run")
        return failure("the first argument must be \"run\"");
    if (positional.size() > 1)
        return failure("unexpected argument \"" + positional[1].toStdString() + "\"");
    for (const auto& option : options()) {
        const QString name = option.names().back();
        // values() catches a valued option that is repeated. Flags carry no values, so they are
        // counted among optionNames() instead, e.g. "--utf8 --utf8".
        if (parser.values(name).size() > 1 || (option.valueName().isEmpty() && parser.optionNames().count(name) > 1))
            return failure("--" + name.toStdString() + " is given more than once");
    }

    RunOptions o;
    if (!parser.isSet("platform"))
        return failure("--platform is required");
    {
        // Compares the lower-cased value with each descriptor's name. An unknown name gets a
        // message that lists every platform.
        const QString name = parser.value("platform").toLower();
        bool found = false;
        for (const auto& info : platform_infos())
            if (name == info.name) {
                o.platform = info.platform;
                found = true;
            }
        if (!found)
            return failure("--platform must be " + platformNames() + ", not \"" +
                           parser.value("platform").toStdString() + "\"");
    }

    const bool shop = parser.isSet("shop");
    const bool keyword = parser.isSet("keyword");
    // shop == keyword holds both when neither option and when both are given. The message tells
    // the two cases apart.
    if (shop == keyword)
        return failure(shop ? "give either --shop or --keyword, not both" : "--shop or --keyword is required");
    o.shopRun = shop;
    // The value is trimmed, so a target made only of spaces counts as empty.
    o.target = parser.value(shop ? "shop" : "keyword").trimmed().toStdString();
    if (o.target.empty())
        return failure(shop ? "--shop is empty" : "--keyword is empty");

    if (parser.isSet("pages")) {
        if (shop)
            return failure("--pages applies to keyword runs only");
        // "--pages 0" passes wholeNumber but fails the at-least-1 check. "--pages -1" fails the
        // digit pattern.
        const auto pages = wholeNumber(parser.value("pages"), 100000);
        if (!pages || *pages < 1)
            return failure("--pages must be a whole number from 1 to 100000");
        o.pages = static_cast<long>(*pages);
    }
    if (parser.isSet("delay")) {
        // A delay of zero is allowed. The cap is 3600000 ms, one hour.
        const auto delay = wholeNumber(parser.value("delay"), 3600000);
        if (!delay)
            return failure("--delay must be a whole number of milliseconds from 0 to 3600000");
        o.delayMs = *delay;
    }
    if (parser.isSet("sort")) {
        const auto& choices = platform_info(o.platform).sortChoices;
        // --sort needs both a platform with sort choices and a shop run. The message names every
        // platform that has choices, joined by " and ".
        if (choices.empty() || !shop) {
            std::string which;
            for (const PlatformInfo* info : sortingPlatforms())
                which += std::string(which.empty() ? "" : " and ") + info->englishName;
            return failure("--sort applies to " + which + " shop runs only");
        }
        // The value is trimmed before matching. The stored index points into this platform's
        // sortChoices.
        o.sortIndex = sortIndexOf(choices, parser.value("sort").trimmed());
        if (!o.sortIndex)
            return failure("--sort must be " + sortChoicesText(choices, "or ", true));
    }

    // An empty value counts as missing.
    if (!parser.isSet("out") || parser.value("out").isEmpty())
        return failure("--out is required");
    // File paths go through toLocal8Bit for the local file system's encoding, while --account and
    // --team-db are kept as UTF-8.
    o.out = parser.value("out").toLocal8Bit().toStdString();
    // output_format_for decides the format from the file name, and a name it does not recognise is
    // refused.
    const auto format = output_format_for(o.out);
    if (!format)
        return failure("--out: the file must end in .csv or .xlsx");
    o.format = *format;
    // --utf8 only turns a GBK CSV into a UTF-8 one, so it is checked after the format is known.
    if (parser.isSet("utf8")) {
        if (o.format != OutputFormat::CsvGbk)
            return failure("--utf8 applies to .csv files only");
        o.format = OutputFormat::CsvUtf8;
    }
    o.append = parser.isSet("append");
    // Checked after --utf8, so --append works with both CSV encodings but is refused for .xlsx.
    if (o.append && o.format == OutputFormat::Xlsx)
        return failure("--append applies to .csv files only");

    if (parser.isSet("on-verification")) {
        // Lower-cased first, so "STOP" or "Wait" are accepted. Without the option, the RunOptions
        // default stands.
        const QString policy = parser.value("on-verification").toLower();
        if (policy == "stop")
            o.onVerification = VerificationPolicy::Stop;
        else if (policy == "wait")
            o.onVerification = VerificationPolicy::Wait;
        else
            return failure("--on-verification must be stop or wait");
    }
    if (parser.isSet("timeout")) {
        // The cap is 31 days in seconds, 2678400.
        const auto seconds = wholeNumber(parser.value("timeout"), 31LL * 24 * 3600);
        if (!seconds || *seconds < 1)
            return failure("--timeout must be a whole number of seconds, at least 1");
        o.timeoutS = *seconds;
    }
    if (parser.isSet("wait-lock")) {
        const auto seconds = wholeNumber(parser.value("wait-lock"), 31LL * 24 * 3600);
        // Unlike --timeout, zero is allowed here, meaning no wait for the lock.
        if (!seconds)
            return failure("--wait-lock must be a whole number of seconds");
        o.waitLockS = *seconds;
    }
    if (parser.isSet("data-dir")) {
        o.dataDir = parser.value("data-dir").toLocal8Bit().toStdString();
        if (o.dataDir.empty())
            return failure("--data-dir is empty");
    }
    if (parser.isSet("account")) {
        o.account = parser.value("account").toStdString();
        // A name validateAccountName refuses ends the parse, and its error text becomes the
        // message.
        if (auto valid = validateAccountName(o.account); !valid)
            return failure("--account: " + valid.error());
    }
    if (parser.isSet("team-db")) {
        o.teamDb = parser.value("team-db").toStdString();
        // The address is only checked here; the string as given is what RunOptions keeps.
        if (const auto address = team::parseTeamAddress(o.teamDb); !address)
            return failure("--team-db: " + address.error());
    }
    // Each pacing option is checked as a pacing.ini item would be: "--jitter 0.3" becomes
    // "jitter=0.3". Valid items are joined with spaces in this list's order, e.g. "jitter=0.3
    // budget=500".
    for (const char* key : {"jitter", "backoff", "backoff-cap", "backoff-reset", "budget"}) {
        if (!parser.isSet(key))
            continue;
        const std::string item = std::string(key) + "=" + parser.value(key).trimmed().toStdString();
        if (auto valid = checkPacingItem(item); !valid)
            return failure("--" + std::string(key) + ": " + valid.error());
        o.pacing += (o.pacing.empty() ? "" : " ") + item;
    }
    o.sandbox = parser.isSet("sandbox");
    if (parser.isSet("sandbox-catalogue")) {
        o.sandboxCatalogue = parser.value("sandbox-catalogue").toLocal8Bit().toStdString();
        if (o.sandboxCatalogue.empty())
            return failure("--sandbox-catalogue is empty");
        // A catalogue folder implies the sandbox, as its help text says.
        o.sandbox = true;
    }

    // Reached only when every given option passed its check.
    ParsedArguments result;
    result.kind = ParsedArguments::Kind::Run;
    result.options = std::move(o);
    return result;
}

}  // namespace desk::cli
