#pragma once

// The one place that knows every DVR family: it registers each family's
// factory with the access core's factory container, in the order Harbex,
// VeltroH, Legacy, placeholder, Pravik (the first factory of an id serves it).
// Whoever uses the access functions (the client layer, tools, tests) calls it
// once before creating a back-end; further calls do nothing.
void DIRA_RegisterFamilies();
