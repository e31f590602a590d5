console.log("テスト \"??=\" \\0");
