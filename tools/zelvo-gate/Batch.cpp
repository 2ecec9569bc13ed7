/*
 * Gates many files in one run: every output name is settled first, then a pool of threads renders
 * the files, and a table of results closes the run. renderBatch turns the options into one Job per
 * input, which carries its own options in and its summary or problem out, so workers contend only
 * for the next index and the reporting lock. Two inputs bound for one output stop the run before
 * the folder is made, while a failed render marks only its own Job.
 */
#include "Batch.h"
#include "Render.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace cli
{
namespace
{
    // The options are set before the pool starts; after that only the worker that took the job
    // writes to it, filling either summary or problem.
    struct Job
    {
        RenderOptions options;
        RenderSummary summary;
        juce::String problem; // empty when the file was gated
    };

    juce::String secondsOf (const RenderSummary& s) { return juce::String ((double) s.samples / s.sampleRate, 2) + " s"; }

    // Rows of cells as columns padded to their widest cell.
    juce::String table (const std::vector<juce::StringArray>& rows)
    {
        std::vector<int> widths;
        for (const auto& r : rows)
            for (int c = 0; c < r.size() - 1; ++c) // the last cell runs on
            {
                // Rows differ in length, so widths grows as longer ones turn up. A failed row has
                // two cells and only its first is measured, which keeps a long message from
                // widening the length column.
                widths.resize (std::max (widths.size(), (size_t) c + 1));
                widths[(size_t) c] = std::max (widths[(size_t) c], r[c].length());
            }
        juce::String t;
        for (const auto& r : rows)
        {
            t << " ";
            for (int c = 0; c < r.size(); ++c)
                t << " " << (c + 1 < r.size() ? r[c].paddedRight (' ', widths[(size_t) c]) : r[c]);
            t << "\n";
        }
        return t;
    }

    juce::String summaryTable (const std::vector<Job>& jobs, const juce::File& dir)
    {
        std::vector<juce::StringArray> rows { { "file", "length", "rate", "channels", "input peak", "output peak",
                                                "open", "open/close", "written" } };
        int failed = 0;
        for (const auto& j : jobs)
        {
            const auto& s = j.summary;
            if (j.problem.isNotEmpty())
            {
                ++failed;
                // The summary of a failed job was never filled in, so its row stops after the
                // message.
                rows.push_back ({ j.options.input.getFileName(), "failed: " + j.problem });
                continue;
            }
            rows.push_back ({ j.options.input.getFileName(), secondsOf (s), juce::String (s.sampleRate, 0) + " Hz",
                              channelsOf (s), dbfs (s.inputPeak), dbfs (s.outputPeak),
                              juce::String (juce::roundToInt (100.0 * s.openShare)) + "%", juce::String (s.changes),
                              j.options.output.getFileName() + " (" + s.format.name() + ", " + s.format.depth() + ")" });
        }
        const auto total = (int) jobs.size();
        return table (rows) + "  " + juce::String (total - failed) + " of " + juce::String (total) + " files gated into "
             + dir.getFullPathName() + (failed > 0 ? "; " + juce::String (failed) + " failed" : "") + "\n";
    }
} // namespace

juce::Array<juce::File> batchOutputsFor (const juce::Array<juce::File>& inputs, const juce::File& dir, const juce::String& format)
{
    // A given format wins over the input's own extension. It is joined to the name as it stands,
    // so it has to bring its dot, as ".wav" does.
    auto extensionFor = [&format] (const juce::File& input)
    { return format.isNotEmpty() ? format : writableKind (input.getFileName()) ? input.getFileExtension() : juce::String (".wav"); };
    // Counted in a pass of its own, because the first input must already know whether a later one
    // wants the same name.
    std::map<juce::String, int> sharing; // plain output name -> how many inputs it would take
    for (const auto& input : inputs)
        ++sharing[input.getFileNameWithoutExtension() + extensionFor (input)];

    juce::Array<juce::File> outputs;
    std::map<juce::String, juce::File> taken; // output path -> the input written there
    for (const auto& input : inputs)
    {
        const auto extension = extensionFor (input);
        const auto plain = input.getFileNameWithoutExtension() + extension;
        // With format ".wav", take.wav and take.ogg both want take.wav, so sharing holds 2. The
        // first already has that extension and keeps the plain name; the second becomes
        // take.ogg.wav.
        const bool keepsItsOwn = sharing[plain] > 1 && ! input.getFileExtension().equalsIgnoreCase (extension);
        const auto output = dir.getChildFile (keepsItsOwn ? input.getFileName() + extension : plain);
        // emplace leaves an existing entry alone, so at still leads to the earlier input for the
        // message. This also catches what sharing cannot: a lengthened take.ogg.wav meeting an
        // input really called that.
        const auto [at, fresh] = taken.emplace (output.getFullPathName(), input);
        if (! fresh)
            throw Failure (output.getFullPathName() + ": both " + at->second.getFullPathName() + " and "
                           + input.getFullPathName() + " would be written there");
        outputs.add (output);
    }
    return outputs;
}

namespace
{
    // One render for each input, into the output the batch named for it; nothing is touched yet.
    std::vector<Job> jobsFor (const RenderOptions& o)
    {
        const auto outputs = batchOutputsFor (o.inputs, o.outDir, o.format);
        std::vector<Job> jobs;
        for (int i = 0; i < o.inputs.size(); ++i)
        {
            Job j;
            j.options = o;
            j.options.inputs.clear();
            j.options.outDir = juce::File();
            j.options.input = o.inputs[i];
            j.options.output = outputs[i];
            jobs.push_back (std::move (j));
        }
        return jobs;
    }

    // A job rendered; what went wrong, if anything, kept with it in the words the single render uses.
    void run (Job& j)
    {
        // An exception that left a thread's function would end the whole program, so failures
        // become text in the job here and the worker goes on to the next file.
        try
        {
            j.summary = render (j.options);
        }
        catch (const Failure& f)
        {
            j.problem = f.what();
        }
        catch (const std::exception& e)
        {
            j.problem = j.options.input.getFullPathName() + ": " + e.what();
        }
    }

    // "[ 3/12] take.wav -> /out/take.wav (4.80 s, open 68%)", or the job's problem.
    juce::String lineFor (const Job& j, int ended, const juce::String& count)
    {
        const auto place = "[" + juce::String (ended).paddedLeft (' ', count.length()) + "/" + count + "] ";
        if (j.problem.isNotEmpty())
            return place + j.options.input.getFileName() + " failed: " + j.problem;
        return place + j.options.input.getFileName() + " -> " + j.options.output.getFullPathName() + " ("
             + secondsOf (j.summary) + ", open " + juce::String (juce::roundToInt (100.0 * j.summary.openShare)) + "%)";
    }
} // namespace

int renderBatch (const RenderOptions& o, const std::function<void (const juce::String&)>& say)
{
    const auto dirName = o.outDir.getFullPathName();
    if (o.outDir.existsAsFile())
        throw Failure (dirName + ": is a file, not a folder");
    auto jobs = jobsFor (o);
    if (! o.outDir.createDirectory())
        throw Failure (dirName + ": the folder cannot be made");

    // Each worker takes the next file; each writes only its own job, and says its line under the lock.
    std::atomic<size_t> next { 0 };
    std::mutex sayLock;
    int ended = 0, failed = 0; // under sayLock
    const auto count = juce::String ((int) jobs.size());
    auto work = [&]
    {
        // The atomic step gives each index to one worker. Every worker also draws one index past
        // the end before it stops: 3 jobs on 2 threads leave next at 5.
        for (size_t i; (i = next++) < jobs.size();)
        {
            run (jobs[i]);
            // Taken only after the render, so files are gated side by side and just the reporting
            // waits. ended therefore counts in finishing order, not input order.
            const std::scoped_lock lock (sayLock);
            if (jobs[i].problem.isNotEmpty())
                ++failed;
            say (lineFor (jobs[i], ++ended, count));
        }
    };
    const int cores = juce::SystemStats::getNumCpus();
    // No more threads than files: 3 files with 8 jobs asked for start 3. Zero jobs means one per
    // core, and the inner max keeps the count positive before the cast.
    const auto threads = std::min (jobs.size(), (size_t) std::max (1, o.jobs > 0 ? o.jobs : cores));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back (work);
    // The table reads every job without the lock, which is sound only once all workers have ended.
    for (auto& t : pool)
        t.join();

    say (summaryTable (jobs, o.outDir).trimEnd());
    return failed;
}
} // namespace cli
