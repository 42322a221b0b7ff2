// The simulated test rig (placeholder until the rig lands).
