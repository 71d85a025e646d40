#include "Options.h"

#include <string_view>

#include "TextCodec.h"

namespace mp4tag::cli {
namespace {

// Walks the arguments of one command: options with a value given as "--name value" or
// "--name=value", and positional arguments (everything after "--" is positional).
class ArgumentWalk final {
  public:
    ArgumentWalk(const std::vector<std::string>& args, size_t start) : args(args), pos(start) {}

    bool Done() const { return pos >= args.size(); }

    enum Kind { KindMarker, KindPositional, KindOption };

    // Takes the next argument. For an option `name` holds its name without dashes and
    // `inlineValue` the text after '=', if any; for a positional argument `name` holds it.
    Kind Next(std::string& name, std::string& inlineValue, bool& hasInline) {
        const std::string& arg = args[pos++];
        hasInline = false;
        if (!positionalOnly && arg == "--") {
            positionalOnly = true;
            return KindMarker;
        }
        if (positionalOnly || arg.size() <= 2 || arg.compare(0, 2, "--") != 0) {
            name = arg;
            return KindPositional;
        }
        const size_t equals = arg.find('=');
        name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (equals != std::string::npos) {
            hasInline = true;
            inlineValue = arg.substr(equals + 1);
        }
        return KindOption;
    }
    bool TakeValue(std::string& value) {
        if (pos >= args.size())
            return false;
        value = args[pos++];
        return true;
    }

  private:
    const std::vector<std::string>& args;
    size_t pos;
    bool positionalOnly = false;
};

// Keeps the first problem found; later ones are not reported.
void Fail(ParseOutcome& outcome, std::string message) {
    if (!outcome.ok)
        return;
    outcome.ok = false;
    outcome.message = std::move(message);
}

void AddEdit(Invocation& invocation, ParseOutcome& outcome, Edit edit) {
    for (const Edit& existing : invocation.edits)
        if (existing.info == edit.info) {
            Fail(outcome, "the field " + std::string(edit.info->key) + " is given twice");
            return;
        }
    invocation.edits.push_back(std::move(edit));
}

void CheckValue(const FieldInfo& info, Edit& edit, ParseOutcome& outcome) {
    const std::string option = "--" + std::string(info.option);
    if (info.type == ValueTypeNumber) {
        if (!ParseNumber(edit.value, edit.number))
            Fail(outcome, option + ": '" + edit.value + "' is not a number from 0 to 65535");
        return;
    }
    if (!IsValidUtf8(edit.value))
        Fail(outcome, option + ": the text is not valid UTF-8");
}

void ParseSetOption(const std::string& name, bool hasInline, std::string value, ArgumentWalk& walk,
                    Invocation& invocation, ParseOutcome& outcome) {
    const FieldInfo* info = name == "remove" ? nullptr : FieldByOption(name);
    if (name != "remove" && info == nullptr) {
        Fail(outcome, "unknown option --" + name);
        return;
    }
    if (!hasInline && !walk.TakeValue(value)) {
        Fail(outcome, "--" + name + " needs a value");
        return;
    }
    Edit edit;
    if (info == nullptr) {
        edit.info = FieldByKey(value);
        edit.remove = true;
        if (edit.info == nullptr) {
            Fail(outcome, "--remove: unknown key '" + value + "'");
            return;
        }
        // The plug-in refuses every private value shorter than 20 bytes, the empty one too.
        if (edit.info->type == ValueTypeBlob) {
            Fail(outcome, "--remove " + value +
                              ": the plug-in cannot remove a private blob, only replace it");
            return;
        }
    } else {
        edit.info = info;
        edit.value = std::move(value);
        CheckValue(*info, edit, outcome);
    }
    AddEdit(invocation, outcome, std::move(edit));
}

void ParseCommandArguments(const std::vector<std::string>& args, size_t start,
                           Invocation& invocation, ParseOutcome& outcome) {
    ArgumentWalk walk(args, start);
    while (!walk.Done()) {
        bool hasInline = false;
        std::string name, value;
        const ArgumentWalk::Kind kind = walk.Next(name, value, hasInline);
        if (kind == ArgumentWalk::KindMarker)
            continue;
        if (kind == ArgumentWalk::KindPositional) {
            invocation.files.push_back(name);
            continue;
        }
        if (name == "help" && !hasInline) {
            invocation.help = true;
        } else if (name == "json" && !hasInline && invocation.command == CommandShow) {
            invocation.json = true;
        } else if (invocation.command == CommandSet) {
            ParseSetOption(name, hasInline, value, walk, invocation, outcome);
        } else {
            Fail(outcome, "unknown option --" + name);
        }
    }
}

void CheckPositionals(const Invocation& invocation, ParseOutcome& outcome) {
    const size_t count = invocation.files.size();
    switch (invocation.command) {
        case CommandShow:
            if (count == 0)
                Fail(outcome, "show: no file given");
            break;
        case CommandSet:
            if (count != 1)
                Fail(outcome, count == 0 ? "set: no file given" : "set: give exactly one file");
            else if (invocation.edits.empty())
                Fail(outcome, "set: nothing to change");
            break;
        case CommandCover:
            if (count != 2)
                Fail(outcome, "cover: give the media file and the output file");
            break;
        case CommandNone:
            break;
    }
}

Command CommandNamed(std::string_view name) {
    if (name == "show")
        return CommandShow;
    if (name == "set")
        return CommandSet;
    if (name == "cover")
        return CommandCover;
    return CommandNone;
}

}  // namespace

bool ParseNumber(const std::string& text, uint16_t& number) {
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    if (value > 0xFFFF)
        return false;
    number = static_cast<uint16_t>(value);
    return true;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation) {
    ParseOutcome outcome;
    size_t pos = 0;
    // Options before the command.
    while (pos < args.size() && args[pos].compare(0, 2, "--") == 0) {
        const std::string& arg = args[pos++];
        if (arg == "--help") {
            invocation.help = true;
        } else if (arg == "--version") {
            invocation.version = true;
        } else if (arg == "--plugin") {
            if (pos >= args.size()) {
                Fail(outcome, "--plugin needs a path");
                return outcome;
            }
            invocation.pluginPath = args[pos++];
        } else if (arg.compare(0, 9, "--plugin=") == 0) {
            invocation.pluginPath = arg.substr(9);
        } else {
            Fail(outcome, "unknown option " + arg);
            return outcome;
        }
    }
    if (pos >= args.size()) {
        if (!invocation.help && !invocation.version)
            Fail(outcome, "no command given");
        return outcome;
    }
    invocation.command = CommandNamed(args[pos]);
    if (invocation.command == CommandNone) {
        Fail(outcome, "unknown command '" + args[pos] + "'");
        return outcome;
    }
    ParseCommandArguments(args, pos + 1, invocation, outcome);
    if (!invocation.files.empty())
        outcome.file = invocation.files.front();
    if (!invocation.help)
        CheckPositionals(invocation, outcome);
    return outcome;
}

}  // namespace mp4tag::cli
