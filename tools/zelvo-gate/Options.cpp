/*
 * Turns the arguments of a render into a RenderOptions, and builds the texts that describe the
 * options and the presets. parseRender starts from the parameter list's defaults and walks the
 * arguments once, offering each to takeValueOption, then to takeOutputOption, and keeping what
 * neither takes as a file name. After the last one, finishBatch or finishSingle checks the
 * combination and resolves the paths. Malformed input throws a Failure, while a number outside its
 * range is held to the nearer limit with a warning. The flags in `given` record which values an
 * option set, so that a preset leaves them alone.
 */
#include "Options.h"
#include "GateEngine/Params.h"
#include "GateLite/GateLite.h"
#include "GateLite/Presets.h"
#include "OutputFile.h"

#include <cmath>
#include <charconv>

namespace cli
{
namespace
{
    constexpr int largestBlock = 1 << 16;
    constexpr int mostJobs = 256;

    // The three values a user sets by number, threshold, range and release, as the parameter list has them.
    std::vector<qz::ParamSpec> numberSpecs()
    {
        const auto specs = fxp::list();
        std::vector<qz::ParamSpec> three;
        // liteDrives turns a slot of the short list into an index of the full list, so ranges,
        // units and defaults come from the one parameter list.
        for (const int slot : { qz::liteSlot::threshold, qz::liteSlot::range, qz::liteSlot::release })
            three.push_back (specs[(size_t) qz::liteDrives[slot]]);
        return three;
    }

    // -26 as "-26", 0.5 as "0.5"
    juce::String wholeOrNot (float v) { return v == std::floor (v) ? juce::String ((int) v) : juce::String (v); }

    // A whole number from 1 to `most`, or a Failure naming the option.
    int parseCount (const juce::String& option, const juce::String& text, int most)
    {
        const double n = parseNumber (option, text);
        // Read as a double, so "2.5" is refused rather than cut to 2, while "1e3" passes as 1000.
        // The range is checked before the cast, so the int can hold whatever reaches it.
        if (n != std::floor (n) || n < 1 || n > most)
            throw Failure (option + ": '" + text + "' is not a whole number from 1 to " + juce::String (most));
        return (int) n;
    }

    // A value beyond a limit doesn't stop the render: it becomes that limit, and the warning is
    // collected for the caller instead of being printed here.
    float heldToRange (const qz::ParamSpec& spec, const juce::String& option, double value,
                       juce::StringArray& warnings)
    {
        // Compared as a float, the type of the limits, so a limit typed in decimal isn't found out
        // of range through rounding.
        const auto v = (float) value;
        if (v >= spec.minimum && v <= spec.maximum)
            return v;
        const bool low = v < spec.minimum;
        const float held = low ? spec.minimum : spec.maximum;
        warnings.add ("warning: " + option + " " + juce::String (value) + " is " + (low ? "below" : "above")
                      + " the " + (low ? "lowest" : "highest") + " value; using " + spec.valueToText (held)
                      + (spec.unit.isEmpty() ? "" : " " + spec.unit));
        return held;
    }

    // The value with its unit as the host shows it: "-30.0 dB", "700 ms".
    juce::String shown (const qz::ParamSpec& spec, float value)
    {
        return spec.valueToText (value) + (spec.unit.isEmpty() ? "" : " " + spec.unit);
    }

    // Gives -1 for an unknown id. parseFull turns that into a Failure, but listPresets indexes
    // with the result directly, so the ids in the presets must be in the parameter list.
    int fullIndexOf (const std::vector<qz::ParamSpec>& specs, const juce::String& id)
    {
        for (size_t i = 0; i < specs.size(); ++i)
            if (specs[i].id == id)
                return (int) i;
        return -1;
    }

    // The factory preset a --preset names, or a Failure listing the names it takes.
    const qz::Preset& presetNamed (const std::vector<qz::Preset>& presets, const juce::String& word)
    {
        if (const auto* p = qz::findPreset (presets, word))
            return *p;
        juce::StringArray names;
        for (const auto& p : presets)
            names.add (p.slug());
        throw Failure ("--preset: '" + word + "' is not a factory preset (" + names.joinIntoString (", ")
                       + "; zelvo-gate presets lists them)");
    }

    // A toggle is held as a float like the other parameters: 1 for on, 0 for off. Case and
    // surrounding spaces don't matter.
    float parseToggle (const juce::String& option, const juce::String& text)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "1" || t == "on" || t == "true" || t == "yes")
            return 1.0f;
        if (t == "0" || t == "off" || t == "false" || t == "no")
            return 0.0f;
        throw Failure (option + ": '" + text + "' is not on or off");
    }

    // Names are tried before numbers, so a choice whose name is itself a number is found by name.
    // Otherwise the text is an index from 0: with three choices "2" takes the last and "3" fails.
    // The digits-only test refuses "-1" and "2x", which getIntValue would read as -1 and 2.
    float parseChoice (const qz::ParamSpec& spec, const juce::String& option, const juce::String& text)
    {
        const int named = spec.choices.indexOf (text.trim(), true);
        if (named >= 0)
            return (float) named;
        const auto t = text.trim();
        const int n = t.getIntValue();
        if (! t.containsOnly ("0123456789") || t.isEmpty() || n >= spec.choices.size())
            throw Failure (option + ": '" + text + "' is not one of " + spec.choices.joinIntoString (", ")
                           + " (or 0 to " + juce::String (spec.choices.size() - 1) + ")");
        return (float) n;
    }

    // Items are split at commas and then at their first "=", with spaces trimmed around both
    // parts. Empty items are skipped, so a trailing comma does no harm. The parameter's kind picks
    // the parser, and only plain numbers are held to a range; a bad toggle or choice is a Failure.
    void parseFull (const juce::String& text, RenderOptions& o, const std::vector<qz::ParamSpec>& specs,
                    std::vector<bool>& given)
    {
        for (auto item : juce::StringArray::fromTokens (text, ",", ""))
        {
            item = item.trim();
            if (item.isEmpty())
                continue;
            if (! item.contains ("="))
                throw Failure ("--full: '" + item + "' is not key=value");
            const auto key = item.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = item.fromFirstOccurrenceOf ("=", false, false).trim();
            const int index = fullIndexOf (specs, key);
            if (index < 0)
            {
                juce::StringArray ids;
                for (const auto& s : specs)
                    ids.add (s.id);
                throw Failure ("--full: unknown key '" + key + "' (known: " + ids.joinIntoString (", ") + ")");
            }
            const auto& spec = specs[(size_t) index];
            const auto option = "--full " + key;
            float v;
            if (spec.kind == qz::ParamSpec::toggle)
                v = parseToggle (option, value);
            else if (spec.kind == qz::ParamSpec::choice)
                v = parseChoice (spec, option, value);
            else
                v = heldToRange (spec, option, parseNumber (option, value), o.warnings);

            // A parameter that also has a short slot is stored there, not in `full`, so that
            // --threshold and the same setting inside --full write one value and the later one
            // wins. Marking it as given protects it from a preset too.
            if (const int s = qz::liteSlotOf (index); s >= 0)
            {
                o.shortValues[(size_t) s] = v;
                given[(size_t) s] = true;
            }
            else
                o.full.emplace_back (index, v);
        }
    }
} // namespace

double parseNumber (const juce::String& option, const juce::String& text)
{
    // from_chars reads "." as the decimal point whatever the locale; it takes no '+', so one is skipped
    const auto s = text.trim().toStdString();
    // The '+' is skipped only when something other than '-' follows: "+5" reads as 5, while "+-5"
    // and a lone "+" keep their plus and fail in from_chars.
    const size_t sign = s.size() > 1 && s[0] == '+' && s[1] != '-' ? 1 : 0;
    double v = 0.0;
    const auto [end, error] = std::from_chars (s.data() + sign, s.data() + s.size(), v);
    // The number must use up the whole text, so "12dB" is refused instead of read as 12.
    // from_chars also accepts "inf" and "nan", which isfinite turns away before they can reach a
    // range check.
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || ! std::isfinite (v))
        throw Failure (option + ": '" + text + "' is not a number");
    return v;
}

juce::String usage()
{
    // "--range 0..80 (default 40)": each value's range and default as the parameter list has them
    juce::StringArray values;
    // The ids double as option names here, while takeValueOption compares literal names; a renamed
    // id would make this text differ from what is accepted.
    for (const auto& spec : numberSpecs())
        values.add ("--" + spec.id + " " + wholeOrNot (spec.minimum) + ".." + wholeOrNot (spec.maximum)
                    + " (default " + wholeOrNot (spec.defaultValue) + ")");
    juce::String t;
    t << "usage:\n"
         "  zelvo-gate render IN OUT [--preset NAME] [--threshold dB] [--range dB] [--release ms] [--bypass]\n"
         "                    [--block N] [--align] [--full key=value,...] [--plot FILE.png]\n"
         "                    [--bits 16|24|32f] [--no-dither] [--mono-out]\n"
         "  zelvo-gate render IN... --out-dir DIR [--format wav|aif|aiff|flac] [-j N] [the options above]\n"
         "      Gates IN (WAV, AIFF, FLAC, Ogg Vorbis or MP3, mono or stereo, any rate) into OUT, a WAV, AIFF\n"
         "      or FLAC file by OUT's extension (.wav, .aif, .aiff, .flac) at the input's rate. OUT may not be IN.\n"
      << "      " << values.joinIntoString ("   ") << "\n"
      << "      --preset      start from a factory preset (zelvo-gate presets lists them); --threshold,\n"
         "                    --range and --release given too still set their own values\n"
      << "      --block N     host block size, 1 to " << largestBlock << " (default " << RenderOptions().block << ")\n"
      << "      --align       remove the look-ahead delay so OUT lines up with IN\n"
         "      --full        any of the full engine's settings by id, e.g. --full mode=Expander,ratio=3,look=5\n"
         "      --bits        16, 24 or 32f (float); default 32f for WAV and AIFF, 24 for FLAC\n"
         "      --no-dither   round to 16 or 24 bits without the TPDF dither\n"
         "      --mono-out    a mono input stays mono (otherwise it is heard on both sides of a stereo OUT)\n"
         "      --plot        also draw what the gate did into a PNG picture: the input's and the output's\n"
         "                    levels, the gain reduction, the threshold and where the gate was open\n"
         "      --out-dir     gate every IN into DIR under its own name, with --format's extension or the\n"
         "                    input's (.wav for Ogg and MP3), N files at a time (-j, default: one per core);\n"
         "                    names that would meet keep their own extension too (take.ogg.wav)\n"
         "  zelvo-gate demo [DIR] [--rate Hz]\n"
         "      Synthesises the noisy drum take (48 kHz unless told), gates it, writes both WAVs and the\n"
         "      picture of what the gate did (noisy-drum-take.png) into DIR, and prints the noise floor\n"
         "      and the hits' peaks before and after.\n"
         "  zelvo-gate presets\n"
         "      Lists the factory presets with their values and what each is for.\n";
    return t;
}

// Uses the same specs as usage(), so both texts follow a change of default in the parameter list.
juce::String defaultsText()
{
    juce::StringArray parts;
    for (const auto& spec : numberSpecs())
        parts.add (spec.id + " " + shown (spec, spec.defaultValue));
    return parts.joinIntoString (", ");
}

juce::String listPresets()
{
    const auto specs = fxp::list();
    juce::String t ("Factory presets: zelvo-gate render IN OUT --preset NAME, and the same names in the plug-in's\n"
                    "preset list in VST3 and LV2 hosts. Options given beside --preset change its values.\n\n");
    for (const auto& p : qz::gateLitePresets())
    {
        juce::String values;
        for (const auto& [id, v] : p.values)
            values << id << " " << shown (specs[(size_t) fullIndexOf (specs, id)], v) << "   ";
        // Each preset takes two lines, and the 20 blanks in the second put its use under the name.
        // paddedRight pads but doesn't cut, so a slug or name of 20 characters or more pushes the
        // rest of its line to the right.
        t << "  " << p.slug().paddedRight (' ', 20) << p.name.paddedRight (' ', 20) << values.trimEnd() << "\n"
          << "  " << juce::String().paddedRight (' ', 20) << p.use << "\n";
    }
    return t;
}

namespace
{
    // The arguments read one at a time: the one at `i`, and the value an option takes after it.
    struct Arguments
    {
        // Held by reference, so the argument list must outlive this reader.
        const juce::StringArray& args;
        int i = 0;

        const juce::String& now() const { return args[i]; }
        // Moves `i` onto the value, and the loop in parseRender then steps past it: for "--block
        // 512 in.wav", `i` goes from 0 to 1 here and to 2 there. Whatever follows is taken, dash
        // or not, which is what lets "--threshold -30" work. After this call now() is the value,
        // no longer the option.
        juce::String value()
        {
            if (i + 1 >= args.size())
                throw Failure (now() + " needs a value");
            return args[++i];
        }
    };

    // What to gate with: the three numbers, a factory preset (whose values give way to those an option
    // sets, in either order), bypass and the expert settings. False for an option of another kind.
    bool takeValueOption (Arguments& a, RenderOptions& o, const std::vector<qz::ParamSpec>& specs, std::vector<bool>& given)
    {
        const auto& name = a.now(); // the option's own argument: value() moves on past it
        if (name == "--threshold" || name == "--range" || name == "--release")
        {
            const int index = name == "--threshold" ? fxp::threshold : name == "--range" ? fxp::range : fxp::release;
            const auto text = a.value();
            const int slot = qz::liteSlotOf (index);
            o.shortValues[(size_t) slot] = heldToRange (specs[(size_t) index], name, parseNumber (name, text), o.warnings);
            given[(size_t) slot] = true;
        }
        else if (name == "--preset")
        {
            // Kept in a named local because the reference from presetNamed may point into this
            // list, which has to live until the values are copied.
            const auto presets = qz::gateLitePresets();
            const auto& preset = presetNamed (presets, a.value());
            o.preset = preset.name;
            // With "--range 20" before the preset, its slot is already given and is passed over;
            // after the preset, the option simply overwrites it. Preset values aren't marked as
            // given, so a second --preset can replace those of the first.
            for (const auto& [id, v] : preset.values)
                if (const int slot = qz::liteSlotOf (fullIndexOf (specs, id)); slot >= 0 && ! given[(size_t) slot])
                    o.shortValues[(size_t) slot] = v;
        }
        else if (name == "--bypass")
        {
            // Marked as given like the numbers, so a preset that holds a bypass value can't undo
            // it.
            o.shortValues[qz::liteSlot::bypass] = 1.0f;
            given[qz::liteSlot::bypass] = true;
        }
        else if (name == "--full")
            parseFull (a.value(), o, specs, given);
        else
            return false;
        return true;
    }

    // How the file is played and written: blocks, alignment, depth and dither, channels, the picture,
    // and a batch's folder, format and jobs. False for an option of another kind.
    bool takeOutputOption (Arguments& a, RenderOptions& o)
    {
        const auto name = a.now();
        // Relative names are resolved against the working directory; getChildFile returns an
        // absolute path unchanged.
        const auto here = juce::File::getCurrentWorkingDirectory();
        if (name == "--align")
            o.align = true;
        else if (name == "--block")
            o.block = parseCount (name, a.value(), largestBlock);
        else if (name == "--bits")
        {
            const auto text = a.value();
            const auto t = text.trim().toLowerCase();
            if (t != "16" && t != "24" && t != "32f")
                throw Failure ("--bits: '" + text + "' is not 16, 24 or 32f");
            // Only "16" and "24" get as far as getIntValue, since the check above has refused
            // other texts and "32f" has its own constant.
            o.bits = t == "32f" ? OutputFormat::float32 : t.getIntValue();
        }
        else if (name == "--no-dither")
            o.dither = false;
        else if (name == "--mono-out")
            o.monoOut = true;
        else if (name == "--plot")
        {
            const auto text = a.value();
            if (! text.endsWithIgnoreCase (".png"))
                throw Failure ("--plot: '" + text + "' is not a .png file name");
            o.plot = here.getChildFile (text);
        }
        else if (name == "--out-dir")
            o.outDir = here.getChildFile (a.value());
        else if (name == "--format")
        {
            const auto text = a.value();
            // Brought to one form before the lookup, so "WAV", "wav" and ".wav" all become ".wav".
            o.format = (text.startsWith (".") ? text : "." + text).toLowerCase();
            if (! writableKind (o.format))
                throw Failure ("--format: '" + text + "' is not one the renderer writes (" + writableExtensions() + ")");
        }
        else if (name == "-j" || name == "--jobs")
            o.jobs = parseCount (name, a.value(), mostJobs);
        else
            return false;
        return true;
    }

    // A batch: its inputs, with nothing that belongs to a single render.
    void finishBatch (RenderOptions& o, const juce::StringArray& files)
    {
        if (files.isEmpty())
            throw Failure ("--out-dir needs input files to gate into it");
        // Refused rather than ignored, since each render of the batch would draw into the same
        // picture.
        if (o.plot != juce::File())
            throw Failure ("--plot goes with a single output, not --out-dir (one picture, one render)");
        const auto here = juce::File::getCurrentWorkingDirectory();
        for (const auto& f : files)
            o.inputs.add (here.getChildFile (f));
        // A chosen format holds for the whole batch, so a depth it can't store is reported once,
        // here, before any rendering starts.
        if (const auto kind = writableKind (o.format))
            if (const auto problem = depthProblem (*kind, o.bits); problem.isNotEmpty())
                throw Failure ("--bits: " + problem);
    }

    // A single render: one input and one output, with nothing that belongs to a batch.
    void finishSingle (RenderOptions& o, const juce::StringArray& files)
    {
        // In `jobs`, 0 means that -j was not given, which is unambiguous because parseCount
        // refuses 0. If both options are present, the message names --format.
        if (o.format.isNotEmpty() || o.jobs != 0)
            throw Failure (juce::String (o.format.isNotEmpty() ? "--format" : "-j")
                           + " goes with --out-dir (a single output's format comes from its name)");
        if (files.size() != 2)
            throw Failure (files.size() < 2 ? "render needs an input file and an output file"
                                            : "render takes one input and one output file, not " + juce::String (files.size())
                                                  + " (several inputs go with --out-dir DIR)");
        const auto here = juce::File::getCurrentWorkingDirectory();
        // The paths are only resolved, not opened, so a missing input isn't noticed at this point.
        o.input = here.getChildFile (files[0]);
        o.output = here.getChildFile (files[1]);
    }
} // namespace

RenderOptions parseRender (const juce::StringArray& args)
{
    const auto specs = fxp::list();
    RenderOptions o;
    // Filled in the order of liteDrives, so that a slot number is also the index in shortValues.
    // This has to come before the loop, because the options write into existing elements.
    for (const int index : qz::liteDrives)
        o.shortValues.push_back (specs[(size_t) index].defaultValue);
    std::vector<bool> given (o.shortValues.size(), false); // values an option set, which a preset leaves

    juce::StringArray files;
    for (Arguments a { args }; a.i < args.size(); ++a.i)
    {
        // Each function returns false without moving `a` when the option isn't its own, so the
        // next one sees the same argument.
        if (takeValueOption (a, o, specs, given) || takeOutputOption (a, o))
            continue;
        // A lone "-" counts as a file name. A stray negative number such as "-30" ends up here as
        // an unknown option, and a file whose name starts with a dash can be given as "./-name".
        if (a.now().startsWith ("-") && a.now().length() > 1)
            throw Failure ("unknown option '" + a.now() + "'");
        files.add (a.now());
    }
    // Decided only now because --out-dir may come after the file names, and until the end it is
    // open whether the last file is an input or the output.
    if (o.isBatch())
        finishBatch (o, files);
    else
        finishSingle (o, files);
    return o;
}
} // namespace cli
