// Work on the stored sounds while the engine runs: bringing the programs
// that stored performances carry up to date, the product's conversion tasks
// and its reports. Each keeps the current performance unloaded meanwhile.
#include "SoundLibrary/LibraryResources.h"
#include "SoundLibrary/SoundLibrary.h"

#include "Context/Context.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Product/SoundConversionTaskList.h"
#include "SoundLibrary/LockedProgressItem.h"
#include "SoundLibrary/PerformanceSelectionPause.h"
#include "SoundLibrary/StoredPerformanceUpdater.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace Calypter
{

namespace
{

/** The conversion task types of the product. */
enum ConversionTask : int
{
    // These numbers arrive as the plain int taskType of performSoundConversionTasks, so
    // renumbering one changes which conversion a caller's number starts.
    GeneralConversion = 0,
    CreateDerivedObjects = 1,
    UpdateDerivedObjects = 2
};

} // namespace

// Tries each row of the half-open ranges: first 10 and end 13 visit 10, 11 and 12. The return
// value is true even when no row could be updated, so a caller learns the outcome from
// result.entries, which holds just the rows the updater accepted.
bool SoundLibrary::updateProgramInPerformance(Context* context, const RowIds& rows, bool makeBackup,
                                              UpdateProgramInPerformanceResult& result)
{
    result.entries.clear();
    // Declared outside the block so that the progress item outlives the pause and lasts until the
    // row notification is done.
    std::unique_ptr<LockedProgressItem> progress;
    {
        PerformanceSelectionPause pause(context, false);
        // The progress total is 32-bit: a count of 3,000,000,000 is capped at 2,147,483,647
        // instead of wrapping to a negative number. The loop below still visits all rows.
        const auto total = static_cast<int32_t>(std::min<unsigned long long>(
            rows.count(), static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())));
        progress = std::make_unique<LockedProgressItem>(context, "Update program in performance", total);
        StoredPerformanceUpdater* performances =
            context != nullptr ? context->get<LibraryResources>().storedPerformanceUpdater : nullptr;
        for (const auto range : rows)
            for (long long rowId = range.first; rowId < range.end; ++rowId)
            {
                // Counted before the attempt, so rows that yield no entry advance the progress
                // too.
                progress->addDone(1);
                UpdateProgramInPerformanceResult::Entry entry;
                if (performances != nullptr && performances->updateStoredPerformance(rowId, makeBackup, entry))
                    result.entries.push_back(std::move(entry));
            }
        // Finishing belongs inside the block, while the pause still holds; the notification
        // follows once the pause has ended, and names all requested rows, not just the updated
        // ones.
        finalizeImport(context);
    }
    notifyRowsChanged(rows);
    return true;
}

bool SoundLibrary::performSoundConversionTasks(Context* context, RowIds& changed, int taskType)
{
    // Unlike in updateProgramInPerformance, this pause spans the whole function, including
    // finishing and notification.
    PerformanceSelectionPause pause(context, true);
    changed.clear();
    SoundConversionTaskList tasks(context);
    if (ProductSoundLibrary* product = ProductResources::installed().soundLibrary)
    {
        switch (taskType)
        {
        case GeneralConversion:
            product->convertSounds(*this, tasks);
            break;
        case CreateDerivedObjects:
            product->convertSoundsOfKind(*this, tasks, false);
            break;
        case UpdateDerivedObjects:
            product->convertSoundsOfKind(*this, tasks, true);
            break;
        default:
            break;
        }
    }
    // The task list was handed to the product and collects the changed rows. With no product
    // library or an unknown taskType it has been given no work.
    changed = tasks.getChangedRows();
    if (!changed.isEmpty())
    {
        finalizeImport(context);
        notifyRowsChanged(changed);
    }
    return true;
}

bool SoundLibrary::generateReport(Context* context, std::string& report, int reportType)
{
    PerformanceSelectionPause pause(context, true);
    ProductSoundLibrary* product = ProductResources::installed().soundLibrary;
    // Replaces the caller's text; without a product library the report is empty, yet the result is
    // still true.
    report = product != nullptr ? product->generateSoundReport(*this, reportType) : std::string();
    return true;
}

} // namespace Calypter
