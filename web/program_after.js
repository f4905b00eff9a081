return Sonorift;
}
