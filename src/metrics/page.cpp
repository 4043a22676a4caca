/*
 * Builds the HTML page of the metrics endpoint as one string. Fixed markup, the page's own styles
 * and script, and the uPlot files compiled in through an include are joined in a set order, since
 * each constant closes the element that the one before it left open. In the browser the script
 * draws empty charts, then fetches the page's own address as JSON and adds each answer to them.
 * The text is put together at the first call and shared by the later ones.
 */
#include "metrics/metrics.hpp"

#if !__has_include("../../web/docs-assets/uplot.inc")
#error "web/docs-assets/uplot.inc is missing: run scripts/build-docs-assets (make build does)"
#endif

namespace nookery::metrics {
namespace {

// Both views refer to data compiled into the program and own nothing, so they stay valid for its
// whole run.
struct File {
  std::string_view name;
  std::string_view data;
};
// The included text lands inside the braces, so it must expand to initialisers for File, a name
// and then its content. With constexpr, an entry that is not a constant expression stops the
// build.
constexpr File kUPlot[] = {
#include "../../web/docs-assets/uplot.inc"
};

// Looks for an exact name. An unknown one gives an empty view and no error, so a name changed in
// the table must change in Page() as well.
std::string_view UPlotFile(std::string_view name) {
  for (const auto& f : kUPlot) {
    if (f.name == name) return f.data;
  }
  return {};
}

// The text starts right after the opening parenthesis, so nothing precedes the doctype. It ends
// inside an open style element, ready for the uPlot style sheet.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Nookery metrics</title>
<style>
)html";

// Follows the uPlot style sheet, so these rules win where both are equally specific. It then
// closes the style element and opens the script element that the uPlot code fills.
constexpr std::string_view kStyle = R"html(
body { margin: 0; padding: 16px 20px; font: 14px/1.4 system-ui, sans-serif; color: #212529; background: #f8f9fa; }
h1 { font-size: 20px; margin: 0 0 4px; }
#status { color: #6c757d; margin-bottom: 12px; }
#status.failed { color: #c92a2a; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(420px, 1fr)); gap: 16px; }
.panel { background: #fff; border: 1px solid #dee2e6; border-radius: 6px; padding: 10px 12px; }
.panel h2 { font-size: 15px; margin: 0 0 2px; }
.now { color: #495057; margin-bottom: 6px; font-variant-numeric: tabular-nums; }
</style>
<script>
)html";

// Four running charts of the last five minutes; the page asks its own address for JSON.
constexpr std::string_view kBody = R"html(</script>
</head>
<body>
<h1>Nookery metrics</h1>
<div id="status">Waiting for the first figures…</div>
<div class="grid">
  <section class="panel" id="cpu"><h2>CPU load, %</h2><div class="now"></div><div class="chart"></div></section>
  <section class="panel" id="ram"><h2>Memory, MiB</h2><div class="now"></div><div class="chart"></div></section>
  <section class="panel" id="conns"><h2>Open TCP connections</h2><div class="now"></div><div class="chart"></div></section>
  <section class="panel" id="load"><h2>Load average, 1 min</h2><div class="now"></div><div class="chart"></div></section>
</div>
<script>
(function () {
  var INTERVAL = 3000, KEEP = 100;
  var PROCESS = "#e8590c", HOST = "#1c7ed6";
  var MiB = 1024 * 1024;
  var charts = {
    cpu: { series: [["process", PROCESS], ["host", HOST]], pick: function (f) { return [f.pid.cpu, f.os.cpu]; },
           now: function (f) { return "process " + f.pid.cpu.toFixed(1) + " % · host " + f.os.cpu.toFixed(1) + " %"; } },
    ram: { series: [["process (resident)", PROCESS], ["host (used)", HOST]],
           pick: function (f) {
  return [ f.pid.ram / MiB, f.os.ram / MiB ];
}
, now : function(f) {
  return "process " + (f.pid.ram / MiB).toFixed(1) + " MiB · host " + (f.os.ram / MiB).toFixed(0) + " of " +
         (f.os.total_ram / MiB).toFixed(0) + " MiB";
}
}
, conns : {series : [ [ "process", PROCESS ], [ "host", HOST ] ],
           pick : function(f){return [ f.pid.conns, f.os.conns ];
}
, now : function(f) {
  return "process " + f.pid.conns + " · host " + f.os.conns;
}
}
, load : {
series:
  [[ "host", HOST ]], pick : function(f) {
    return [f.os.load_avg];
  }
  , now : function(f) {
    return "host " + f.os.load_avg.toFixed(2);
  }
}
}
;
var times = [];

function width(el) {
  return Math.max(300, el.clientWidth);
}

  Object.keys(charts).forEach(function (id) {
  var c = charts[id], panel = document.getElementById(id), el = panel.querySelector(".chart");
  c.panel = panel;
  c.data = [times].concat(c.series.map(function() { return []; }));
    c.plot = new uPlot({
      width: width(el), height: 220,
      scales: { x: { time: true }, y: { range: function (u, min, max) { return [0, Math.max(max * 1.1, id === "cpu" ? 5 : 1)]; }
  }
  }
  , series : [ {} ].concat(c.series.map(function(s) {
    return {label : s[0], stroke : s[1], width : 2, points : {show : false}};
  })),
      axes : [ {}, {size : 60} ]
  }, c.data, el);
  });

  window.addEventListener(
      "resize", function() {
        Object.keys(charts).forEach(function(id) {
          var c = charts[id];
          c.plot.setSize({width : width(c.panel.querySelector(".chart")), height : 220});
        });
      });

  var status = document.getElementById("status");
  function poll() {
    fetch(location.pathname + location.search,
          {headers : {Accept : "application/json"}, cache : "no-store", credentials : "same-origin"})
        .then(function(r) {
          if (!r.ok) throw new Error("HTTP " + r.status);
          return r.json();
        })
        .then(function(f) {
          times.push(Date.now() / 1000);
          var trim = times.length > KEEP;
          if (trim) times.shift();
          Object.keys(charts).forEach(function(id) {
            var c = charts[id], v = c.pick(f);
            for (var k = 0; k < v.length; k++) {
              c.data[k + 1].push(v[k]);
              if (trim) c.data[k + 1].shift();
            }
            c.plot.setData(c.data);
            c.panel.querySelector(".now").textContent = c.now(f);
          });
          status.className = "";
          status.textContent =
              "Updated " + new Date().toLocaleTimeString() + ", every " + INTERVAL / 1000 + " s";
        })
        .catch(function(e) {
          status.className = "failed";
          status.textContent = "Could not read the figures: " + e.message;
        })
        .finally(function() { setTimeout(poll, INTERVAL); });
  }
  poll();
  })();
</script>
</body>
</html>
)html";

}  // namespace

// The reference stays valid until the program ends. MetricsHandler computes its page policy from
// this text once and keeps it, so the text must not differ between calls.
const std::string& Page() {
  static const std::string page = [] {
    std::string p(kHead);
    p += UPlotFile("uPlot.min.css");
    p += kStyle;
    p += UPlotFile("uPlot.iife.min.js");
    // Comes after uPlot, because its script calls the uPlot constructor at once. The charts share
    // one array of times, which is pushed and shifted once per answer, while each series is
    // shifted beside it: the 101st reading makes 101 entries, so the oldest goes from all of them.
    // The next poll is set only after the last one succeeded or failed, so requests do not
    // overlap.
    p += kBody;
    return p;
  }();
  return page;
}

}  // namespace nookery::metrics
