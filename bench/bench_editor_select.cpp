// The configuration window with 1,000 and 10,000 profiles made from share links with the
// usual settings: one row selected after another, each loading its profile into the form
// and the text. Once each row has been visited, a selection changes nothing and must write
// nothing.
#include "BenchSupport.h"
#include "WidgetBenchSupport.h"

#include "Quorrin/editor/ConfigWindowController.h"
#include "Quorrin/editor/EditorRuntime.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>

static void BM_SelectARowInTheEditor(benchmark::State& state) {
    const PrivateHome home;
    const int count = static_cast<int>(state.range(0));
    benchdata::freshStoreOf(count);
    EditorRuntime runtime;
    runtime.rebuildServerMenu = [] {};
    runtime.startCoreWithCurrentServer = [] { return true; };
    runtime.isCoreRunning = [] { return false; };
    setEditorRuntime(runtime);
    {
        ConfigWindowController window;
        window.show();
        auto* table = window.findChild<QTableView*>(QStringLiteral("serversTableView"));
        const auto select = [table](int row) {
            table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        const int rows[] = {0, count / 2, count - 1};
        for (int row : rows) select(row);  // the first visits store what the form makes
        UserDefaults::standard().synchronize();
        const int writes = UserDefaults::standard().writeCountForTesting();
        int i = 0;
        for (auto _ : state) select(rows[++i % 3]);
        UserDefaults::standard().synchronize();
        state.counters["writes"] = UserDefaults::standard().writeCountForTesting() - writes;
    }
    setEditorRuntime({});
    anchor(state, "selecting a row in the editor", "<= 16 ms, and no write when nothing changed");
}
BENCHMARK(BM_SelectARowInTheEditor)->TWO_SIZES->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) { return runWidgetBenchmarks(argc, argv); }
