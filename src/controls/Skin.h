// The current skin of every skinned window: 1 "Vista", 2 "Cristal", 3 "Classical", 4 "Silver",
// 5 "Blue Sky", 6 "Adroid Style", 7 "Gray", 8 "Space", 9 "Cloud". The main frame reads it from the
// registry at start-up and the skin commands change it; painters read it at every paint, on the
// GUI thread only.
#pragma once

extern int g_skinIndex;
