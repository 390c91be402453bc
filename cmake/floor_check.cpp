// Links a floor's every object with the floors below it and nothing else:
// the link fails when the floor calls a floor above. It is never run.
int main() { return 0; }
