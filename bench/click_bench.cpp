// What one click on Quorvex costs the user on the real Form1: the run, a
// repaint of the window and the events the run left pending, with the list
// already holding a few rows and with thousands of them. A click's cost should
// not grow with the list, so the later clicks are reported against the early
// one of the same run (`vs_early`).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>

#include "ui/form1.h"

namespace {

// The early click follows one earlier run, so that it draws the segments as
// wide as every later click does.
constexpr int kEarlyClicksBefore = 1;
// The mean time of the latest early click, in seconds.
double earlyClickSeconds = 0;

double TimeOneClick(Form1& form) {
  const auto start = std::chrono::steady_clock::now();
  QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  form.repaint();
  QApplication::processEvents();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every timed click appends one run to a list of the same length: the rows
// it added are removed again, untimed, before the next.
void ClickAfterClicks(benchmark::State& state) {
  const auto clicksBefore = static_cast<int>(state.range(0));
  Form1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    state.SkipWithError("the window was never exposed");
    return;
  }
  for (int i = 0; i < clicksBefore; ++i) QTest::mouseClick(&form.CmdQuorvex, Qt::LeftButton);
  form.repaint();
  QApplication::processEvents();
  const int rows = form.List1.count();

  double total = 0;
  for (auto _ : state) {
    const double seconds = TimeOneClick(form);
    state.SetIterationTime(seconds);
    total += seconds;
    form.List1.model()->removeRows(rows, form.List1.count() - rows);
    QApplication::processEvents();
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (clicksBefore == kEarlyClicksBefore) earlyClickSeconds = mean;
  state.counters["rows_before"] = rows;
  if (earlyClickSeconds > 0) state.counters["vs_early"] = mean / earlyClickSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The figures are those of the offscreen platform unless another is asked for.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  // Fonts, glyph caches and the style's first paints are loaded once per
  // process; a throwaway window pays for them so the early click does not.
  {
    Form1 warmUp;
    warmUp.show();
    if (QTest::qWaitForWindowExposed(&warmUp)) {
      for (int i = 0; i < 3; ++i) TimeOneClick(warmUp);
    }
  }
  // The early click first: the later ones are reported against it.
  benchmark::RegisterBenchmark("Click", ClickAfterClicks)
      ->ArgName("clicks_before")
      ->Arg(kEarlyClicksBefore)
      ->Arg(100)
      ->Arg(300)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
