// A window that prints on the terminal: the check names it.
#include <cstdio>

void ShowPicture(int channel) { std::printf("picture: channel %d\n", channel); }
