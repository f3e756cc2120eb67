#include "lib/startup.hpp"

int main() { vexa::run(); }
