#pragma once

#include <thread>

class PicturePrefetch;
struct PicturePaths;

// Work that the window and the first connection will need, begun on other
// threads so that it overlaps the start-up's own steps on the main thread
// instead of following them. Each piece is only ever a head start: what it
// prepares is prepared again on the spot if it is not there.
namespace WarmUp {

// Sets up the TLS library and loads Qt's backend for it (a good part of the
// start-up), without touching Qt. Before the application object, once the
// logger's thread runs (no thread is made while a library is being loaded);
// joined before the first network object.
std::jthread tlsLibrary();

// Loads the font configuration and the window's font for its first texts.
// After the application object (fonts need the window system's integration).
std::jthread fonts();

// Starts decoding the window's installed pictures. After the application
// object: the image reader finds its format plugins through the library
// paths that the application object's constructor sets up, and a read on
// another thread while it did so crashed about one start in seventy.
void pictures(PicturePrefetch& prefetch, const PicturePaths& images);

} // namespace WarmUp
